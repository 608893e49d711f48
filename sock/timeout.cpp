// The time-out of each wait. The countdown runs on the window's thread; the waiting thread
// sees its expiry only as TimedOut and Canceled.
//
// TimeOut bounds silence, not the whole wait: a slow server that keeps sending is alive, a
// silent one is not. Restarting the window timer for every chunk would cost a lock and a wake-up
// of the window's thread each time, so data only stamps the tick it moved at, and an expiry that
// finds a recent stamp arms the timer again for the rest of the silence.
#include "platform/exceptions.h"
#include "platform/sysutils.h"
#include "sock/tcp_client.h"

void TTcpClient::TimerOn() {
    ReportStatus(8, "Timer On");
    TimedOut = false;
    if (TimeOut < 0) throw platform::ERangeError();
    FArmedTimeOut = static_cast<uint32_t>(TimeOut);
    FLastActivity = platform::GetTickCount();
    // Both setters leave a running window timer alone when nothing changes; the stamp above is
    // what starts the countdown over.
    FTimeOutTimer->SetInterval(static_cast<uint32_t>(TimeOut));
    FTimeOutTimer->SetEnabled(true);
}

void TTcpClient::TimerOff() {
    ReportStatus(8, "Timer Off");
    FTimeOutTimer->SetEnabled(false);
}

void TTcpClient::TimerRestart() {
    FLastActivity = platform::GetTickCount();
}

void TTcpClient::BeginTimedOperation() {
    if (FTimedOperations == 0)
        TimerOn();
    else
        TimerRestart();
    ++FTimedOperations;
}

void TTcpClient::EndTimedOperation() {
    if (--FTimedOperations == 0) TimerOff();
}

void TTcpClient::TimerTriggered(platform::TComponent* /*Sender*/) {
    const uint32_t quiet = platform::GetTickCount() - FLastActivity;
    const uint32_t limit = FArmedTimeOut;
    if (quiet < limit) {
        FTimeOutTimer->SetInterval(limit - quiet);
        return;
    }
    ReportStatus(8, "Timer Triggered");
    // Disarmed first, so the expiry fires once.
    TimerOff();
    TimedOut = true;
    LookupDone = true;
    Abort();
}
