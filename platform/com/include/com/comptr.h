// ComPtr<I>: holds one reference on an interface; the reference is released when it goes.
#pragma once

#include <utility>

#include "com/unknown.h"

template <class I>
class ComPtr {
  public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a new reference on p.
    ComPtr(I* p) : m_p(p) {
        if (m_p) m_p->AddRef();
    }
    ComPtr(const ComPtr& o) : ComPtr(o.m_p) {}
    ComPtr(ComPtr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    ~ComPtr() { reset(); }

    ComPtr& operator=(const ComPtr& o) {
        ComPtr(o).swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& o) noexcept {
        ComPtr(std::move(o)).swap(*this);
        return *this;
    }
    ComPtr& operator=(I* p) {
        ComPtr(p).swap(*this);
        return *this;
    }
    ComPtr& operator=(std::nullptr_t) {
        reset();
        return *this;
    }

    // Adopts a reference the caller already owns.
    static ComPtr adopt(I* p) {
        ComPtr r;
        r.m_p = p;
        return r;
    }
    // Gives the reference away to the caller.
    I* detach() { return std::exchange(m_p, nullptr); }
    void reset() {
        if (I* p = std::exchange(m_p, nullptr)) p->Release();
    }
    void swap(ComPtr& o) noexcept { std::swap(m_p, o.m_p); }

    I* get() const { return m_p; }
    I* operator->() const { return m_p; }
    I& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    operator I*() const { return m_p; }

    // For out-parameters: releases what is held and hands out the slot.
    I** put() {
        reset();
        return &m_p;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }

    // QueryInterface into another smart pointer.
    template <class J>
    HRESULT as(ComPtr<J>& out) const {
        if (!m_p) return E_POINTER;
        return m_p->QueryInterface(InterfaceId<J>::value, out.putVoid());
    }
    template <class J>
    ComPtr<J> as() const {
        ComPtr<J> out;
        as(out);
        return out;
    }

    // Copies the pointer into *pp with a new reference (the usual "get" out-parameter).
    HRESULT copyTo(I** pp) const {
        if (!pp) return E_POINTER;
        *pp = m_p;
        if (m_p) m_p->AddRef();
        return S_OK;
    }

  private:
    I* m_p = nullptr;
};

// QueryInterface on a borrowed pointer: empty when p is null or does not have I.
template <class I>
ComPtr<I> query(IUnknown* p) {
    ComPtr<I> q;
    if (p) p->QueryInterface(InterfaceId<I>::value, q.putVoid());
    return q;
}
