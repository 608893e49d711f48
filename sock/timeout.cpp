// The time-out of each wait. The countdown runs on the window's thread; the waiting thread
// sees its expiry only as TimedOut and Canceled.
#include "platform/exceptions.h"
#include "sock/tcp_client.h"

void TTcpClient::TimerOn() {
    ReportStatus(8, "Timer On");
    TimedOut = false;
    if (TimeOut < 0) throw platform::ERangeError();
    // Both setters leave a running countdown alone when nothing changes, so re-arming inside a
    // capture does not extend its deadline.
    FTimeOutTimer->SetInterval(static_cast<uint32_t>(TimeOut));
    FTimeOutTimer->SetEnabled(true);
}

void TTcpClient::TimerOff() {
    ReportStatus(8, "Timer Off");
    FTimeOutTimer->SetEnabled(false);
}

void TTcpClient::TimerTriggered(platform::TComponent* /*Sender*/) {
    ReportStatus(8, "Timer Triggered");
    // Disarmed first, so the expiry fires once.
    TimerOff();
    TimedOut = true;
    LookupDone = true;
    Abort();
}
