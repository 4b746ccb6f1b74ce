// Drives modal dialogs and message boxes from a test: a script that acts on modal dialogs as
// they open and a recorder that answers message boxes.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <deque>
#include <functional>
#include <vector>

#include "pui/messagebox.h"

namespace dialog_test {

// Acts on modal dialogs in the order they open: each step waits until the active modal widget
// is a new T, then runs its action from the event loop (so an action may open further modal
// loops while the script goes on).
class ModalScript {
public:
    ModalScript() {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
        m_timer.start();
    }

    template <class T>
    ModalScript &then(std::function<void(T *)> action) {
        m_steps.push_back([action](QWidget *w) -> bool {
            auto *t = dynamic_cast<T *>(w);
            if (t == nullptr) {
                return false;
            }
            QPointer<QWidget> guard(w);
            QTimer::singleShot(0, w, [guard, action] {
                if (guard) {
                    action(static_cast<T *>(guard.data()));
                }
            });
            return true;
        });
        return *this;
    }

    bool done() const { return m_steps.empty(); }
    std::size_t remaining() const { return m_steps.size(); }

private:
    void poll() {
        QWidget *w = QApplication::activeModalWidget();
        if (w == nullptr || w == m_last || m_steps.empty() || !w->isVisible()) {
            return;
        }
        if (m_steps.front()(w)) {
            m_last = w;
            m_steps.pop_front();
        }
    }

    QTimer m_timer;
    std::deque<std::function<bool(QWidget *)>> m_steps;
    QPointer<QWidget> m_last;
};

// Records every message box (and answers it with OK, or with a given answer).
class BoxRecorder {
public:
    explicit BoxRecorder(std::function<int(const pui::MessageBoxRequest &)> answer = {}) {
        m_previous = pui::setMessageBoxHook([this, answer](const pui::MessageBoxRequest &r) {
            boxes.push_back(r);
            return answer ? answer(r) : static_cast<int>(pui::kIdOk);
        });
    }
    ~BoxRecorder() { pui::setMessageBoxHook(m_previous); }
    BoxRecorder(const BoxRecorder &) = delete;
    BoxRecorder &operator=(const BoxRecorder &) = delete;

    std::vector<pui::MessageBoxRequest> boxes;

private:
    pui::MessageBoxHook m_previous;
};

}  // namespace dialog_test
