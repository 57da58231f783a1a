/*
 * Keeps a form's position, size, colour and font, and owns the components created as its children.
 * The stored width and height include the window frame, while Qt sizes the client area, so setters
 * store a value and ApplyGeometry converts it. Once the window is up, event() picks up the real
 * frame margins and the geometry is applied again. Definitions are handed to DefinitionReader.
 */
#include "platform/gui/TForm.h"

#include <QEvent>
#include <QFile>
#include <QPalette>
#include <QWindow>

#include <algorithm>
#include <stdexcept>

#include "platform/core/TComponent.h"
#include "platform/gui/DefinitionReader.h"
#include "platform/gui/Fonts.h"
#include "platform/gui/TControl.h"

TForm::TForm(QWidget* parent) : QWidget(parent)
{
    ApplyGeometry();
}

TForm::~TForm()
{
    // Reverse creation order: datasets go before their transaction and connection, controls
    // before nothing that they still use.
    const QList<TComponent*> components = Components();
    // The list is a copy, so deleting a child does not disturb the loop. Left to Qt, the children
    // would go later and in creation order.
    for (auto it = components.crbegin(); it != components.crend(); ++it) {
        delete *it;
    }
}

void TForm::SetLeft(int v)
{
    m_left = v;
    ApplyGeometry();
}

void TForm::SetTop(int v)
{
    m_top = v;
    ApplyGeometry();
}

void TForm::SetWidth(int v)
{
    m_width = v;
    ApplyGeometry();
}

void TForm::SetHeight(int v)
{
    m_height = v;
    ApplyGeometry();
}

void TForm::SetColor(const QString& name)
{
    QPalette pal = palette();
    pal.setColor(QPalette::Window, fonts::ColorFromName(name, pal));
    m_color = name;
    setPalette(pal);
    // Without this a form placed inside another widget would let the parent's background show
    // instead of its colour.
    setAutoFillBackground(true);
}

void TForm::SetFont(const QVariantMap& font)
{
    fonts::Apply(*this, font, {QPalette::WindowText, QPalette::ButtonText, QPalette::Text});
    // Set last, so a font map that is refused leaves the Font property as it was.
    m_font = font;
}

void TForm::LoadDefinition(const QList<QJsonDocument>& parts)
{
    DefinitionReader(this).Read(parts);
}

void TForm::LoadDefinitionResources(const QStringList& paths)
{
    // All documents are read before the first is applied, so a read that throws leaves the form
    // untouched.
    QList<QJsonDocument> parts;
    for (const QString& path : paths) {
        parts.append(DefinitionReader::ReadDocument(path));
    }
    LoadDefinition(parts);
}

QList<TComponent*> TForm::Components() const
{
    QList<TComponent*> result;
    // Direct children only. The controls' widgets are children of the form too, and the cast
    // leaves them out.
    for (QObject* child : children()) {
        if (auto* c = qobject_cast<TComponent*>(child)) {
            result.append(c);
        }
    }
    return result;
}

TComponent* TForm::FindComponent(const QString& name) const
{
    for (TComponent* c : Components()) {
        if (c->objectName() == name) {
            return c;
        }
    }
    return nullptr;
}

// Chains the focus widgets pair by pair. If control A has widgets a1 and a2 and the next control
// has b1, the calls link a1 to a2 and a2 to b1. Controls with a negative TabOrder, the default,
// are left out.
void TForm::ApplyTabOrder()
{
    QList<TControl*> controls;
    for (TComponent* c : Components()) {
        auto* control = qobject_cast<TControl*>(c);
        if (control && control->TabOrder() >= 0) {
            controls.append(control);
        }
    }
    // Stable, so controls with equal TabOrder keep their creation order.
    std::stable_sort(controls.begin(), controls.end(),
                     [](TControl* a, TControl* b) { return a->TabOrder() < b->TabOrder(); });
    // Carried across controls, so one without focus widgets is skipped and its neighbours are
    // linked directly.
    QWidget* previous = nullptr;
    for (TControl* control : controls) {
        for (QWidget* w : control->FocusWidgets()) {
            if (previous) {
                QWidget::setTabOrder(previous, w);
            }
            previous = w;
        }
    }
}

void TForm::Show()
{
    // A minimized, maximized or full-screen state would override the form's own geometry, so it is
    // cleared first.
    setWindowState(windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
    ApplyGeometry();
    show();
}

void TForm::ApplyGeometry()
{
    // move() on a top-level window places its frame; resize() sizes its client area.
    move(m_left, m_top);
    // A width of 400 with margins of 4 on either side gives a client width of 392. The lower bound
    // keeps a form smaller than its frame from getting a negative size.
    resize(std::max(0, m_width - m_frame.left() - m_frame.right()),
           std::max(0, m_height - m_frame.top() - m_frame.bottom()));
}

// Takes over the real margins at most once. Empty margins do not count, so a later event tries
// again.
void TForm::AdoptRealFrame()
{
    if (m_realFrameAdopted || !windowHandle()) {
        return;
    }
    const QMargins real = windowHandle()->frameMargins();
    if (real.isNull()) {
        return; // not decorated (yet)
    }
    // Set before ApplyGeometry, whose move and resize can bring new events back here.
    m_realFrameAdopted = true;
    if (real != m_frame) {
        m_frame = real;
        ApplyGeometry();
    }
}

bool TForm::event(QEvent* e)
{
    // The base class goes first, so the checks below see the window's state after the event.
    const bool result = QWidget::event(e);
    switch (e->type()) {
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Expose:
        if (isWindow() && isVisible()) {
            AdoptRealFrame();
        }
        break;
    default:
        break;
    }
    return result;
}
