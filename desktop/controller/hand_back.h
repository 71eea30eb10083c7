#pragma once

#include <functional>

class QObject;

namespace mirast::desktop {

// Runs `call` later on `receiver`'s thread, from any thread. Every answer a
// device's, opening's or loader's thread gives the controller comes back
// through here: Qt's event queue orders the hand-over, which the thread
// sanitizer cannot see inside Qt, so it is told so once, by this name.
void handBack(QObject* receiver, std::function<void()> call);

} // namespace mirast::desktop
