/*
 * The options become an ordered list of steps, which is then played call by call against a window.
 * Building the list reads standard input and fixes paths, so the handover needs only the finished
 * request. Queue files come before addresses, and the first refusal ends the handover.
 */
#include "app/command_line/window_request.h"

#include <QFileInfo>

#include "app/gui_thread/qt_text.h"
#include "core/queue_format.h"

namespace app {

TWindowRequest WindowRequest(const TCommandLine& options) {
    TWindowRequest request;
    request.Destination = options.Dest;
    for (const std::string& queue : options.Queues) {
        TWindowRequest::TStep step;
        if (queue == StandardInputName) {
            for (std::string& line : core::ParseQueueFile(ReadStandardInput())) {
                if (!line.empty()) step.Addresses.push_back(std::move(line));
            }
            // Standard input without a single address leaves no step, so the window gets no empty
            // call for it.
            if (step.Addresses.empty()) continue;
        } else {
            step.QueueFile = S(QFileInfo(Q(queue)).absoluteFilePath());
        }
        request.Steps.push_back(std::move(step));
    }
    // Patterns are the command line's: the window takes addresses as a paste gives them.
    if (!options.Addresses.empty())
        request.Steps.push_back({std::nullopt, ArgumentAddresses(options)});
    request.Download = options.Download;
    return request;
}

std::string ApplyRequest(const TWindowRequest& request, TWindowCalls& window) {
    std::string refusal;
    // The folder travels without addresses and ahead of the steps, so its refusal keeps all of
    // them from being queued.
    if (request.Destination) refusal = window.AddAddresses({}, {request.Destination, {}, {}});
    for (const TWindowRequest::TStep& step : request.Steps) {
        if (!refusal.empty()) break;
        refusal = step.QueueFile ? window.AddQueueFile(*step.QueueFile)
                                 : window.AddAddresses(step.Addresses, {});
    }
    if (refusal.empty() && request.Download) refusal = window.Download();
    // Also after a refusal: the window tells it on its status line.
    const std::string shown = window.Show();
    // An earlier refusal takes precedence over whatever Show answered.
    return refusal.empty() ? shown : refusal;
}

} // namespace app
