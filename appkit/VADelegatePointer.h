#pragma once
// A non-owning pointer to a delegate interface. When the delegate is also a
// QObject its destruction is noticed, so a delegate that forgets to detach
// itself is never called after it is gone.

#include <QObject>
#include <QPointer>

template <class Interface>
class VADelegatePointer {
public:
    VADelegatePointer() = default;
    VADelegatePointer(Interface* delegate)  // NOLINT: assigned like a raw pointer
        : m_delegate(delegate), m_guard(dynamic_cast<QObject*>(delegate)), m_guarded(m_guard != nullptr)
    {
    }
    Interface* get() const { return (m_guarded && m_guard.isNull()) ? nullptr : m_delegate; }
    Interface* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }
    template <class Other>
    Other* as() const { return dynamic_cast<Other*>(get()); }

private:
    Interface* m_delegate = nullptr;
    QPointer<QObject> m_guard;
    bool m_guarded = false;
};
