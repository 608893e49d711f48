// "Add copied addresses": while it is on, an http or https address copied in any program joins
// the queue, once, when its name ends in one of the listed endings, with a line on the status
// line. What a password manager copies, text that holds anything but addresses and what the
// window copied itself are left alone.
#pragma once

#include <QObject>

#include <string>
#include <unordered_set>

namespace app {

class TConfigurationPage;
class TDownloadQueuePage;
class TPageHost;

class TClipboardWatch : public QObject {
public:
    TClipboardWatch(TPageHost& host, TDownloadQueuePage& queue, TConfigurationPage& configuration);

private:
    void ClipboardChanged();

    TPageHost& FHost;
    TDownloadQueuePage& FQueue;
    TConfigurationPage& FConfiguration;
    // Taken once: a program that puts the same text on the clipboard again, or the user who
    // copies it twice, adds nothing more.
    std::unordered_set<std::string> FTaken;
};

} // namespace app
