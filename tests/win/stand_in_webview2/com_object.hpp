#pragma once
// The stand-in's COM objects in the SDK header's C form (CINTERFACE): each object starts with its
// vtable pointer, so an interface pointer is the object's address. Every slot that the stand-in does
// not implement answers E_NOTIMPL. Objects are never freed: a call after the last Release is reported
// instead of crashing somewhere later. Every call must come on the thread that created the runtime.

#ifndef CINTERFACE
#define CINTERFACE
#endif
#include <windows.h>

#include <objbase.h>

#include <string>
#include <utility>
#include <vector>

#include "WebView2.h"

namespace stand_in {

struct Object {
    const void* vtable = nullptr;  // first: the interface pointer points here
    const char* name = "";
    std::vector<IID> interfaces;  // answered by QueryInterface besides IUnknown
    LONG references = 1;
};

// Checks the calling thread and the object's life; writes a "violation" line when either is wrong.
void check_call(const void* self, const char* method);

HRESULT STDMETHODCALLTYPE object_query(IUnknown* self, REFIID iid, void** out);
ULONG STDMETHODCALLTYPE object_add_ref(IUnknown* self);
ULONG STDMETHODCALLTYPE object_release(IUnknown* self);
// Any method the stand-in does not implement. Under the x64 calling convention the caller cleans up,
// so one function without parameters serves every slot.
HRESULT STDMETHODCALLTYPE not_implemented();

// Fills every slot of a vtable with not_implemented and the IUnknown slots with the common ones.
template <class Vtbl>
Vtbl make_vtable() {
    Vtbl table{};
    auto slots = reinterpret_cast<void**>(&table);
    for (size_t i = 0; i < sizeof(Vtbl) / sizeof(void*); ++i)
        slots[i] = reinterpret_cast<void*>(&not_implemented);
    slots[0] = reinterpret_cast<void*>(&object_query);
    slots[1] = reinterpret_cast<void*>(&object_add_ref);
    slots[2] = reinterpret_cast<void*>(&object_release);
    return table;
}

// The object behind an interface pointer.
template <class T>
T* self_of(const void* face) {
    return static_cast<T*>(reinterpret_cast<Object*>(const_cast<void*>(face)));
}

// An object of the stand-in with its vtable, its name in violation lines and the interfaces it answers.
template <class T, class Vtbl>
T* make_object(const Vtbl& table, const char* name, std::vector<IID> interfaces) {
    auto* made = new T();
    made->vtable = &table;
    made->name = name;
    made->interfaces = std::move(interfaces);
    return made;
}

// The object as the interface `I` that it implements.
template <class I>
I* as(Object* object) {
    return reinterpret_cast<I*>(object);
}

// Gives up the stand-in's own reference to `object`.
inline void release(Object* object) {
    object_release(reinterpret_cast<IUnknown*>(object));
}

// A copy of `text` the caller frees with CoTaskMemFree.
LPWSTR task_string(const std::wstring& text);

// A held reference to an object of the program (a handler).
template <class T>
struct Held {
    T* pointer = nullptr;
    void add_ref() const { pointer->lpVtbl->AddRef(pointer); }
    void release() const { pointer->lpVtbl->Release(pointer); }
};

}  // namespace stand_in
