/*
 * Keeps two stacks of actions and a state that tells registerUndo() which of them a new action
 * belongs on.
 */
#include "HCUndoManager.h"

void HCUndoManager::registerUndo(Action action)
{
    if (!m_enabled || !action)
        return;
    switch (m_state) {
    case State::Undoing:
        m_redo.push_back(std::move(action));
        break;
    case State::Redoing:
        m_undo.push_back(std::move(action));
        break;
    case State::Normal:
        m_undo.push_back(std::move(action));
        m_redo.clear();
        break;
    }
}

void HCUndoManager::undo()
{
    if (m_undo.empty() || m_state != State::Normal)
        return;
    // Taken off the stack before it runs, as the action itself may push its opposite through
    // registerUndo(). An action that registers nothing cannot be redone.
    Action action = std::move(m_undo.back());
    m_undo.pop_back();
    m_state = State::Undoing;
    action();
    m_state = State::Normal;
}

void HCUndoManager::redo()
{
    if (m_redo.empty() || m_state != State::Normal)
        return;
    Action action = std::move(m_redo.back());
    m_redo.pop_back();
    m_state = State::Redoing;
    action();
    m_state = State::Normal;
}
