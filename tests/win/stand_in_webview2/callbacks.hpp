#pragma once
// How the stand-in calls the program back, in one place: every handler of the program is invoked through
// `deliver`, which knows how deep the stand-in is inside the program's handlers (some calls must not come
// from there); event handlers are held with a reference from `add` to `remove`, and each for the length of
// its call; a completion handler is held from the call that takes it until it has run, later, from the
// runtime thread's message loop (never inside that call).

#include <utility>
#include <vector>

#include "com_object.hpp"
#include "runtime_thread.hpp"

namespace stand_in {

// Whether the stand-in is inside one of the program's handlers now.
bool inside_handler();
void enter_handler();
void leave_handler();

template <class Handler, class... Args>
HRESULT deliver(Handler* handler, Args... args) {
    enter_handler();
    const HRESULT result = handler->lpVtbl->Invoke(handler, args...);
    leave_handler();
    return result;
}

// Runs `call(done)` from the message loop after the current call has returned; `done` is held meanwhile.
template <class Handler, class Call>
void complete_later(Handler* done, Call call) {
    done->lpVtbl->AddRef(done);
    later([done, call = std::move(call)]() mutable {
        call(done);
        done->lpVtbl->Release(done);
    });
}

// Registered handlers of one event, each held with a reference until it is removed.
template <class Handler>
struct Handlers {
    std::vector<std::pair<INT64, Handler*>> list;
    INT64 next = 1;

    HRESULT add(Handler* handler, EventRegistrationToken* token) {
        if (!handler || !token) return E_POINTER;
        handler->lpVtbl->AddRef(handler);
        token->value = next;
        list.emplace_back(next++, handler);
        return S_OK;
    }
    HRESULT remove(EventRegistrationToken token) {
        for (auto it = list.begin(); it != list.end(); ++it)
            if (it->first == token.value) {
                it->second->lpVtbl->Release(it->second);
                list.erase(it);
                break;
            }
        return S_OK;
    }
    // A handler may remove itself or another one while it runs: the list is copied first.
    template <class... Args>
    void fire(Args... args) {
        const auto copy = list;
        for (const auto& [token, handler] : copy) {
            handler->lpVtbl->AddRef(handler);
            deliver(handler, args...);
            handler->lpVtbl->Release(handler);
        }
    }
    void clear() {
        for (const auto& [token, handler] : list) handler->lpVtbl->Release(handler);
        list.clear();
    }
};

}  // namespace stand_in
