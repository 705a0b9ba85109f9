#include "com_object.hpp"

#include "journal.hpp"
#include "runtime_thread.hpp"

namespace stand_in {

void check_call(const void* self, const char* method) {
    const auto* object = reinterpret_cast<const Object*>(self);
    if (!on_runtime_thread()) write_line({"violation", "wrong-thread", object->name, method});
    if (object->references <= 0) write_line({"violation", "use-after-release", object->name, method});
}

HRESULT STDMETHODCALLTYPE object_query(IUnknown* self, REFIID iid, void** out) {
    auto* object = reinterpret_cast<Object*>(self);
    check_call(self, "QueryInterface");
    if (!out) return E_POINTER;
    *out = nullptr;
    // IUnknown is answered for every object, so `interfaces` need not list it.
    bool known = IsEqualIID(iid, IID_IUnknown);
    for (const auto& own : object->interfaces) known = known || IsEqualIID(iid, own);
    if (!known) return E_NOINTERFACE;
    ++object->references;
    *out = self;
    return S_OK;
}

ULONG STDMETHODCALLTYPE object_add_ref(IUnknown* self) {
    auto* object = reinterpret_cast<Object*>(self);
    check_call(self, "AddRef");
    return static_cast<ULONG>(++object->references);
}

ULONG STDMETHODCALLTYPE object_release(IUnknown* self) {
    auto* object = reinterpret_cast<Object*>(self);
    if (!on_runtime_thread()) write_line({"violation", "wrong-thread", object->name, "Release"});
    // The count is checked after the decrement: a release at 0 leaves -1 and is reported. The
    // returned value is held at 0, since -1 as a ULONG would read as 4294967295.
    const LONG left = --object->references;
    if (left < 0) write_line({"violation", "over-release", object->name});
    return static_cast<ULONG>(left < 0 ? 0 : left);
}

HRESULT STDMETHODCALLTYPE not_implemented() {
    return E_NOTIMPL;
}

LPWSTR task_string(const std::wstring& text) {
    // One more character than the text, for the terminator; the result is null when the allocation
    // fails.
    auto* copy = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (copy) std::copy(text.c_str(), text.c_str() + text.size() + 1, copy);
    return copy;
}

}  // namespace stand_in
