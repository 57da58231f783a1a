#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <stdexcept>
#include <vector>

class TComponent;
class TForm;

// A window definition that cannot be read: bad JSON, or a class, setting, component or handler
// that does not exist. The message names the culprit.
class DefinitionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Turns a window definition into live components of a form. A definition is one or more JSON
// documents, read in order:
//   { "form": { "class": "TForm1", "properties": { "Caption": "...", ... } },   (optional)
//     "components": [ { "class": "TLabel", "name": "Label1",
//                       "properties": { "Left": 8, ... }, "events": { "OnClick": "Handler" } },
//                     ... ] }
// Components are created in the order listed, owned by the form and named. Each property is a
// Q_PROPERTY set through the meta-object system: numbers, booleans, strings, string lists (JSON
// arrays of lines), maps and lists of maps. A property whose type is a pointer to a component
// class takes a component's name; such references are resolved once every component exists.
// Qt's JSON objects keep their keys sorted, so a component's settings are set in name order, not
// as written: setters must not depend on each other's order (Loaded() is the place to reconcile).
// Events name a Q_INVOKABLE handler of the form taking the sender. When all is set, every
// component in creation order gets EndLoading() (which opens what should be open), and the
// form's focus order is applied.
class DefinitionReader {
public:
    explicit DefinitionReader(TForm* form) : m_form(form) {}

    void Read(const QList<QJsonDocument>& parts);

    // Reads one JSON document from a file or resource; throws DefinitionError.
    static QJsonDocument ReadDocument(const QString& path);

private:
    struct Reference {
        TComponent* component;
        QString property;
        QString target;
    };
    struct Event {
        TComponent* component;
        QString event;
        QString handler;
    };

    void ReadFormSettings(const QJsonObject& form);
    void CreateComponent(const QJsonObject& definition);
    void SetProperties(QObject* object, const QString& what, const QJsonObject& properties);
    void ResolveReferences();
    void WireEvents();
    void FillFields();
    TComponent* FindCreated(const QString& name) const; // null when no component has that name

    TForm* m_form;
    std::vector<TComponent*> m_created;
    std::vector<Reference> m_references;
    std::vector<Event> m_events;
};
