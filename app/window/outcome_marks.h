// The small mark beside each entry of the Download Queue that tells what became of it, with
// the details as its tooltip. The mark never touches the entry's address, so the queue saves
// and runs as before.
#pragma once

#include <QIcon>

#include <optional>
#include <string>

#include "core/download_scheduler.h"
#include "core/entry_status.h"

namespace app {

// Running marks the entry a transfer is fetching now, until its outcome replaces the mark;
// Paused one that the user stopped on its own.
enum class TOutcomeMark { Done, Resumed, Failed, Skipped, Aborted, Unchanged, Running, Paused };

// The queue's rows leave a pixel above and below their marks.
constexpr int MarkSize = 11;

TOutcomeMark MarkOf(const core::TEntryOutcome& outcome);
QIcon OutcomeIcon(TOutcomeMark mark);
// What the mark tells in full. `partialKept`: a stopped entry left its partial file for a
// resume. A server's refusal names the server, as every other failure does.
std::string OutcomeTip(const core::TEntryOutcome& outcome, bool partialKept);
std::string PausedTip(bool partialKept);
inline const std::string RunningTip = "Downloading";
// The words the queue's table shows for an entry with this mark.
core::TEntryStatus StatusOfMark(TOutcomeMark mark);

// The mark's name in the kept queue ("done", "failed", ...) and back; nullopt for a name
// that names no mark. A running mark is not kept: no transfer runs at the next start.
std::string MarkName(TOutcomeMark mark);
std::optional<TOutcomeMark> MarkNamed(const std::string& name);

} // namespace app
