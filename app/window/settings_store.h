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
// The lock of the window that remembers, beside the queue.
std::string MemoryLockFile();

class TWindowMemory : public QObject {
public:
    enum class TMode {
        // The window of the session: settings and queue come back, and every change is kept.
        // One window at a time remembers: another that asks for it while one does is a
        // window of SettingsOnly, and says so on its status line.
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
    // True when this window keeps the settings and the queue (after Restore).
    bool Remembers() const { return FMode == TMode::Remember; }
    // Lets another window remember from now on; nothing more is written.
    void LetGo();

private:
    void RestoreSettings();
    void RestoreQueue();
    void SaveSettings();
    void SaveQueue();
    void WatchForChanges();
    // The lock beside the queue that the window which remembers holds: while it is held, no
    // other window writes the files, and so none writes over the queue of another.
    bool TakeLock();

    // The window may go first (a test's), and then nothing more is written.
    QPointer<TForm1> FForm;
    TMode FMode;
    int FLock = -1;
    // Changes come in bursts (typing, a run's outcomes); each kind is written once the burst
    // has passed.
    QTimer FSettingsLater;
    QTimer FQueueLater;
    bool FWatching = false;
};

} // namespace app
