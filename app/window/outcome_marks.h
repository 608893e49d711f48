// The small mark beside each entry of the Download Queue list that tells what became of it,
// with the details as the entry's tooltip. The mark never touches the entry's text, so the
// queue saves and runs as before.
#pragma once

#include <QIcon>
#include <QListWidgetItem>

#include <optional>
#include <string>

#include "core/download_scheduler.h"

namespace app {

// Running marks the entry a transfer is fetching now, until its outcome replaces the mark.
enum class TOutcomeMark { Done, Resumed, Failed, Skipped, Aborted, Unchanged, Running };

// Where an item keeps its mark (beside the bytes that TListBox keeps at Qt::UserRole).
constexpr int OutcomeMarkRole = Qt::UserRole + 1;

// The list's rows are 13 pixels high; the marks leave a pixel above and below.
constexpr int MarkSize = 11;

TOutcomeMark MarkOf(const core::TEntryOutcome& outcome);
QIcon OutcomeIcon(TOutcomeMark mark);
// `partialKept`: an aborted entry left its partial file for a resume.
void MarkItem(QListWidgetItem& item, const core::TEntryOutcome& outcome, bool partialKept);
void MarkRunning(QListWidgetItem& item);
void ClearMark(QListWidgetItem& item);
std::optional<TOutcomeMark> ItemMark(const QListWidgetItem& item);

// Marks the item as a kept queue had it: the mark and the tooltip that told it.
void SetItemMark(QListWidgetItem& item, TOutcomeMark mark, const QString& tip);
// The mark's name in the kept queue ("done", "failed", ...) and back; nullopt for a name
// that names no mark. A running mark is not kept: no transfer runs at the next start.
std::string MarkName(TOutcomeMark mark);
std::optional<TOutcomeMark> MarkNamed(const std::string& name);

} // namespace app
