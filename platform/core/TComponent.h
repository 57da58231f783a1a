#pragma once

#include <QObject>
#include <QString>

#include <functional>

// The common base of every component that a window definition creates: controls, data sources,
// connections, datasets. It is a QObject so that its settings are Q_PROPERTYs the definition
// reader can set by name, and so that the form owns it through QObject parenthood.
//
// While a definition is read the component is "loading": settings that open something
// (Connected, Active) are only remembered then, and take effect in Loaded(), which the reader calls
// for every component in creation order once all references between components are set.
using TObject = QObject;
using TNotifyEvent = std::function<void(TObject* Sender)>;

class TComponent : public QObject {
    Q_OBJECT
public:
    explicit TComponent(QObject* owner = nullptr);
    ~TComponent() override;

    QString Name() const { return objectName(); }

    // Called by the definition reader before the first setting and after the last reference.
    void BeginLoading() { m_loading = true; }
    void EndLoading();
    bool IsLoading() const { return m_loading; }

    // Wires an event ("OnClick", ...) to a handler. Returns false when the component has no
    // event of that name, so the reader can fail with a clear message.
    virtual bool SetEvent(const QString& event, TNotifyEvent handler);

protected:
    // Runs once, after loading, in creation order. Settings remembered while loading apply here.
    virtual void Loaded() {}

private:
    bool m_loading = false;
};
