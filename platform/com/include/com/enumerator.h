// ListEnumerator<IEnum, T, iid>: the standard enumerator (Next, Skip, Reset, Clone) over a fixed list
// that its clones share. T is an interface, whose items are handed out with a reference each, or a
// value type, whose items are copied. Starts with one reference, owned by its creator; one thread at a
// time, as enumerators are used.
#pragma once

#include <algorithm>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "com/comptr.h"
#include "com/refcounted.h"

namespace com {

template <class IEnum, class T, const IID& iid>
class ListEnumerator final : public RefCounted<IEnum, iid> {
    static constexpr bool kInterfaces = std::is_base_of_v<IUnknown, T>;

  public:
    using Item = std::conditional_t<kInterfaces, ComPtr<T>, T>;
    using Out = std::conditional_t<kInterfaces, T*, T>;

    explicit ListEnumerator(std::vector<Item> items)
        : m_items(std::make_shared<const std::vector<Item>>(std::move(items))) {}

    // Creates an enumerator over items into *ppEnum.
    static HRESULT create(std::vector<Item> items, IEnum** ppEnum) {
        if (!ppEnum) return E_POINTER;
        *ppEnum = new (std::nothrow) ListEnumerator(std::move(items));
        return *ppEnum ? S_OK : E_OUTOFMEMORY;
    }

    STDMETHODIMP Next(ULONG celt, Out* rgelt, ULONG* pceltFetched) override {
        if (!rgelt && celt) return E_POINTER;
        if (celt > 1 && !pceltFetched) return E_INVALIDARG;
        ULONG n = 0;
        for (; n < celt && m_pos < m_items->size(); ++n, ++m_pos) {
            if constexpr (kInterfaces)
                (*m_items)[m_pos].copyTo(&rgelt[n]);
            else
                rgelt[n] = (*m_items)[m_pos];
        }
        if (pceltFetched) *pceltFetched = n;
        return n == celt ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG celt) override {
        const std::size_t left = m_items->size() - m_pos;
        m_pos += std::min<std::size_t>(celt, left);
        return celt <= left ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override {
        m_pos = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnum** ppEnum) override {
        if (!ppEnum) return E_POINTER;
        *ppEnum = new (std::nothrow) ListEnumerator(m_items, m_pos);
        return *ppEnum ? S_OK : E_OUTOFMEMORY;
    }

  private:
    ListEnumerator(std::shared_ptr<const std::vector<Item>> items, std::size_t pos)
        : m_items(std::move(items)), m_pos(pos) {}

    std::shared_ptr<const std::vector<Item>> m_items;
    std::size_t m_pos = 0;
};

}  // namespace com
