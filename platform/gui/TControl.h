#pragma once

#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include "platform/core/TComponent.h"

// A visual control: a component that owns one Qt widget placed directly on its owner form.
// Positions and sizes are pixels at 96 dpi, from the top-left of the form's client area, and are
// fixed: nothing is anchored or aligned. TabOrder places the widget in the form's focus chain
// (the form applies the order once loading ends). Font is a map as the definition writes it:
// Name, Height (negative: character height in pixels), Color, Style, Charset.
class TControl : public TComponent {
    Q_OBJECT
    Q_PROPERTY(int Left READ Left WRITE SetLeft)
    Q_PROPERTY(int Top READ Top WRITE SetTop)
    Q_PROPERTY(int Width READ Width WRITE SetWidth)
    Q_PROPERTY(int Height READ Height WRITE SetHeight)
    Q_PROPERTY(int TabOrder READ TabOrder WRITE SetTabOrder)
    Q_PROPERTY(QVariantMap Font READ Font WRITE SetFont)
    Q_PROPERTY(bool ParentFont READ ParentFont WRITE SetParentFont)
    Q_PROPERTY(QString Hint READ Hint WRITE SetHint)
    Q_PROPERTY(bool ShowHint READ ShowHint WRITE SetShowHint)
    Q_PROPERTY(bool ParentShowHint READ ParentShowHint WRITE SetParentShowHint)
public:
    // owner is the form (a QWidget); the widget becomes its child.
    TControl(QObject* owner, QWidget* widget);
    ~TControl() override;

    QWidget* Widget() const { return m_widget; }

    int Left() const;
    void SetLeft(int v);
    int Top() const;
    void SetTop(int v);
    int Width() const;
    void SetWidth(int v);
    int Height() const;
    void SetHeight(int v);
    int TabOrder() const { return m_tabOrder; }
    void SetTabOrder(int order) { m_tabOrder = order; }
    QVariantMap Font() const { return m_font; }
    void SetFont(const QVariantMap& font); // also makes ParentFont false
    bool ParentFont() const { return m_parentFont; }
    void SetParentFont(bool on); // true drops the control's own font
    QString Hint() const;
    void SetHint(const QString& hint);
    bool ShowHint() const { return m_showHint; }
    void SetShowHint(bool on); // also makes ParentShowHint false
    bool ParentShowHint() const { return m_parentShowHint; }
    void SetParentShowHint(bool on);

    // Whether hints show: the control's own ShowHint, or the form's when ParentShowHint holds
    // (our forms show none of their own).
    bool EffectiveShowHint() const { return m_parentShowHint ? false : m_showHint; }

    // The widgets that take keyboard focus, in their own order; the form chains them by TabOrder.
    // By default the widget itself when it takes tab focus, else its descendants that do.
    virtual QList<QWidget*> FocusWidgets() const;

protected:
    // Called when Hint, ShowHint or ParentShowHint change; the default puts the hint on the
    // widget's tooltip while hints show.
    virtual void HintChanged();

private:
    QString m_hint;
    QPointer<QWidget> m_widget;
    int m_tabOrder = -1;
    QVariantMap m_font;
    bool m_parentFont = true;
    bool m_showHint = false;
    bool m_parentShowHint = true;
};
