// The registration step every floor's events record shares: a consumer hands in a record
// that names only the events it handles, and each named handler takes its slot.
#pragma once

// handler takes slot when the consumer named it; a null handler leaves the slot as it is.
template <class Handler>
void register_handler(Handler& slot, Handler handler) {
    if (handler != nullptr) slot = handler;
}
