// Window handlers bound to their controls' signals.
#pragma once

#include <QObject>

#include "app/gui_thread/gui_bridge.h"

namespace app {

// Connects a control's signal to a handler of `owner` that runs inside the error report's
// guard, with the control as its sender.
template <class Owner, class Sender, class Signal>
void Bind(Owner* owner, Sender* sender, Signal signal, void (Owner::*handler)(QObject*)) {
    QObject::connect(sender, signal, owner,
                     [owner, sender, handler] { RunGuarded([&] { (owner->*handler)(sender); }); });
}

} // namespace app
