// What the window remembers between starts: its settings (the Configuration page, the fields
// of the Sequential Files and Page Scanner pages, its place on the screen) in the user's
// configuration folder, and the download queue with each entry's mark in the state folder.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <string>

#include "app/window/form1.h"

namespace app {

// $XDG_CONFIG_HOME/quillbatch, or ~/.config/quillbatch without it.
std::string ConfigFolder();
// $XDG_STATE_HOME/quillbatch, or ~/.local/state/quillbatch without it.
std::string StateFolder();
std::string SettingsFile();
std::string KeptQueueFile();

class TWindowMemory : public QObject {
public:
    enum class TMode {
        // A window of its own: settings and queue come back, and every change is kept.
        Remember,
        // A window that the command line fills: the saved settings are its starting values,
        // and nothing is ever written; its queue is the command line's.
        SettingsOnly,
    };

    TWindowMemory(TForm1& form, TMode mode);
    // Writes what is still waiting (Remember only).
    ~TWindowMemory() override;

    // Puts back what was kept. With nothing kept (a first start) the window stays as it is.
    void Restore();
    // Writes the settings and the queue now (Remember only).
    void Save();

private:
    void RestoreSettings();
    void RestoreQueue();
    void SaveSettings();
    void SaveQueue();
    void WatchForChanges();

    // The window may go first (a test's), and then nothing more is written.
    QPointer<TForm1> FForm;
    const TMode FMode;
    // Changes come in bursts (typing, a run's outcomes); each kind is written once the burst
    // has passed.
    QTimer FSettingsLater;
    QTimer FQueueLater;
    bool FWatching = false;
};

} // namespace app
