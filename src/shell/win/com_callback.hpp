#pragma once
// COM plumbing for the WebView2 interfaces without WRL: an owning pointer, and handler objects made from
// a lambda (every WebView2 handler interface has one method, Invoke).

#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

namespace dunekit::shell::win {

template <class T>
class ComPtr {
  public:
    ComPtr() = default;
    ComPtr(const ComPtr& other) : pointer_(other.pointer_) {
        if (pointer_) pointer_->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(pointer_, other.pointer_);
        return *this;
    }
    ~ComPtr() {
        if (pointer_) pointer_->Release();
    }
    // Takes a reference that the caller already holds.
    static ComPtr adopt(T* pointer) {
        ComPtr owned;
        owned.pointer_ = pointer;
        return owned;
    }
    // Adds a reference of its own.
    static ComPtr share(T* pointer) {
        if (pointer) pointer->AddRef();
        return adopt(pointer);
    }
    T* get() const { return pointer_; }
    T* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }
    // For out-parameters: releases what is held and hands out the slot.
    T** put() {
        *this = ComPtr();
        return &pointer_;
    }
    // Another interface of the same object, or null.
    template <class U>
    ComPtr<U> query(const IID& iid) const {
        ComPtr<U> other;
        if (pointer_) pointer_->QueryInterface(iid, reinterpret_cast<void**>(other.put()));
        return other;
    }

  private:
    T* pointer_ = nullptr;
};

// A handler object for the interface `Interface` (IID `iid`) whose Invoke calls `function`.
template <class Interface, const IID& iid, class... Args>
class Callback final : public Interface {
  public:
    explicit Callback(std::function<HRESULT(Args...)> function) : function_(std::move(function)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID wanted, void** object) override {
        if (!object) return E_POINTER;
        if (IsEqualIID(wanted, IID_IUnknown) || IsEqualIID(wanted, iid)) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

  private:
    ~Callback() = default;
    std::atomic<ULONG> references_{1};
    std::function<HRESULT(Args...)> function_;
};

// Makes a handler; the caller owns the one reference it starts with.
template <class Interface, const IID& iid, class... Args, class Function>
ComPtr<Interface> make_callback(Function function) {
    return ComPtr<Interface>::adopt(new Callback<Interface, iid, Args...>(std::move(function)));
}

}  // namespace dunekit::shell::win
