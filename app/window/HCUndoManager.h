#pragma once
// The window's folder history: Back is undo and Forward is redo. An action
// registered while undoing becomes the redo of that step, one registered while
// redoing becomes an undo again, and any other registration starts a new
// branch: the redo steps are dropped.

#include <functional>
#include <vector>

class HCUndoManager {
public:
    using Action = std::function<void()>;

    void registerUndo(Action action);

    bool canUndo() const { return !m_undo.empty(); }
    bool canRedo() const { return !m_redo.empty(); }
    void undo();
    void redo();

    bool isUndoRegistrationEnabled() const { return m_enabled; }
    void enableUndoRegistration() { m_enabled = true; }
    void disableUndoRegistration() { m_enabled = false; }

private:
    enum class State { Normal, Undoing, Redoing };

    std::vector<Action> m_undo;
    std::vector<Action> m_redo;
    State m_state = State::Normal;
    bool m_enabled = true;
};
