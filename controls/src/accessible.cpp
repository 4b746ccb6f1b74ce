#include "controls/accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMetaObject>
#include <QPointer>

#include "controls/dibstatic.h"
#include "controls/hyperlink.h"
#include "controls/tiplabel.h"

namespace controls {

// A link: named by its text, valued by its URL; pressing it activates it as a click does.
class HyperLinkAccessible : public QAccessibleWidget {
public:
    explicit HyperLinkAccessible(CHyperLink *link)
        : QAccessibleWidget(link, QAccessible::Link, QString()) {}

    QString text(QAccessible::Text t) const override {
        switch (t) {
            case QAccessible::Name: {
                const QString name = link()->accessibleName();
                return name.isEmpty() ? link()->text() : name;
            }
            case QAccessible::Value:
                return link()->notifyParent() ? QString() : link()->url();
            case QAccessible::Description:
                return link()->accessibleDescription().isEmpty() ? link()->toolTipText()
                                                                 : link()->accessibleDescription();
            default:
                return QAccessibleWidget::text(t);
        }
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.linked = true;
        s.hotTracked = link()->isHovered();
        return s;
    }
    QStringList actionNames() const override {
        return link()->isEnabled() ? QStringList{pressAction()} : QStringList();
    }
    // Returns at once: the task runs afterwards from the event loop. A task may open a modal
    // dialog, and an assistive tool that called this must not wait for the dialog to close.
    void doAction(const QString &action) override {
        if (action == pressAction() && link()->isEnabled()) {
            QPointer<CHyperLink> target(link());
            QMetaObject::invokeMethod(
                target,
                [target] {
                    if (target && target->isEnabled()) {
                        target->activate();
                    }
                },
                Qt::QueuedConnection);
        }
    }

private:
    CHyperLink *link() const { return static_cast<CHyperLink *>(widget()); }
};

namespace {

class TipLabelAccessible : public QAccessibleWidget {
public:
    explicit TipLabelAccessible(CTipLabel *label)
        : QAccessibleWidget(label, QAccessible::StaticText, QString()) {}
    QString text(QAccessible::Text t) const override {
        auto *label = static_cast<CTipLabel *>(widget());
        if (t == QAccessible::Name) {
            return label->accessibleName().isEmpty() ? label->text() : label->accessibleName();
        }
        if (t == QAccessible::Description && label->accessibleDescription().isEmpty()) {
            return label->toolTipText();
        }
        return QAccessibleWidget::text(t);
    }
};

class DibStaticAccessible : public QAccessibleWidget {
public:
    explicit DibStaticAccessible(CDibStatic *picture)
        : QAccessibleWidget(picture, QAccessible::Graphic, QString()) {}
};

// Called by Qt for every class name in an object's chain; the controls have no meta-object of
// their own, so they are told apart by their C++ type.
QAccessibleInterface *factory(const QString &, QObject *object) {
    if (auto *link = dynamic_cast<CHyperLink *>(object)) {
        return new HyperLinkAccessible(link);
    }
    if (auto *label = dynamic_cast<CTipLabel *>(object)) {
        return new TipLabelAccessible(label);
    }
    if (auto *picture = dynamic_cast<CDibStatic *>(object)) {
        return new DibStaticAccessible(picture);
    }
    return nullptr;
}

}  // namespace

void installAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

}  // namespace controls
