#pragma once

#include <QJsonDocument>
#include <QList>
#include <QMargins>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

class TComponent;
class TControl;

// A top-level window and the owner of every component its window definition creates (QObject
// children, destroyed with it in reverse creation order). A subclass declares its components as
// pointer Q_PROPERTYs (MEMBER) named like them, and its handlers as Q_INVOKABLE
// void Handler(TObject* Sender); the definition reader fills the one and wires the other by name.
//
// Left, Top, Width and Height are the OUTER frame, title bar included, in pixels. The client size
// is the outer size minus the frame the window manager draws; until the window is shown (and
// always on a platform without decorations, such as offscreen) a nominal frame of 4 pixels per
// side and a 26-pixel title bar is assumed. Once a window manager reports the real frame, the
// window is placed and sized again from the real margins, once.
class TForm : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(int Left READ Left WRITE SetLeft)
    Q_PROPERTY(int Top READ Top WRITE SetTop)
    Q_PROPERTY(int Width READ Width WRITE SetWidth)
    Q_PROPERTY(int Height READ Height WRITE SetHeight)
    Q_PROPERTY(QString Color READ Color WRITE SetColor)
    Q_PROPERTY(QVariantMap Font READ Font WRITE SetFont)
    Q_PROPERTY(int PixelsPerInch READ PixelsPerInch WRITE SetPixelsPerInch)
    Q_PROPERTY(int TextHeight READ TextHeight WRITE SetTextHeight)
public:
    explicit TForm(QWidget* parent = nullptr);
    ~TForm() override;

    QString Caption() const { return windowTitle(); }
    void SetCaption(const QString& caption) { setWindowTitle(caption); }
    int Left() const { return m_left; }
    void SetLeft(int v);
    int Top() const { return m_top; }
    void SetTop(int v);
    int Width() const { return m_width; }
    void SetWidth(int v);
    int Height() const { return m_height; }
    void SetHeight(int v);
    QString Color() const { return m_color; }
    void SetColor(const QString& name);
    QVariantMap Font() const { return m_font; }
    void SetFont(const QVariantMap& font);
    int PixelsPerInch() const { return m_pixelsPerInch; }
    void SetPixelsPerInch(int v) { m_pixelsPerInch = v; }
    int TextHeight() const { return m_textHeight; }
    void SetTextHeight(int v) { m_textHeight = v; }

    // Reads the definition (see DefinitionReader) into this form: creates, sets, links, wires,
    // then runs the loaded pass and sets the focus order. Throws on any failure; the components
    // made so far stay owned by the form and go with it.
    void LoadDefinition(const QList<QJsonDocument>& parts);
    void LoadDefinitionResources(const QStringList& paths);

    // The components in creation order.
    QList<TComponent*> Components() const;
    TComponent* FindComponent(const QString& name) const;

    // Chains the focus of the controls by their TabOrder; controls without one take no place.
    void ApplyTabOrder();

    // Shows the window at its stored place and size, in the normal state.
    void Show();

    // The frame margins that the placement uses now.
    QMargins FrameMargins() const { return m_frame; }
    static QMargins NominalFrame() { return {4, 30, 4, 4}; }

protected:
    bool event(QEvent* e) override;

private:
    void ApplyGeometry();
    void AdoptRealFrame();

    int m_left = 0, m_top = 0, m_width = 320, m_height = 240;
    QString m_color;
    QVariantMap m_font;
    int m_pixelsPerInch = 96;
    int m_textHeight = 13;
    QMargins m_frame = NominalFrame();
    bool m_realFrameAdopted = false;
};
