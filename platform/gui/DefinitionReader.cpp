/*
 * Builds the components of a form from parsed JSON in several passes. While the parts are walked,
 * plain settings are written at once, but references to components and event handlers are queued
 * in m_references and m_events, since a reference may name a component listed later. When all
 * parts are through, the queues are worked off, the form's own pointer properties are filled by
 * name, and loading is ended. A check that fails throws DefinitionError and ends the reading at
 * that point; nothing is rolled back, so what was created or set before it stays.
 */
#include "platform/gui/DefinitionReader.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <optional>

#include <QFile>
#include <QJsonArray>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include "platform/core/TComponent.h"
#include "platform/gui/ClassRegistry.h"
#include "platform/gui/TForm.h"

namespace {

std::string Q(const QString& s)
{
    return '"' + s.toStdString() + '"';
}

// Declared noreturn so that Convert may end a branch with it and callers can rely on the checked
// condition afterwards.
[[noreturn]] void Fail(const std::string& message)
{
    throw DefinitionError("window definition: " + message);
}

// The first key of the object that is not one of the known ones, if any.
std::optional<QString> UnknownKey(const QJsonObject& object, std::initializer_list<const char*> known)
{
    // A misspelt key such as "propertys" would otherwise be dropped without a word. Keys come
    // sorted, so of several unknown ones the first in key order is reported.
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = it.key();
        if (std::none_of(known.begin(), known.end(), [&](const char* k) { return key == k; })) {
            return key;
        }
    }
    return std::nullopt;
}

bool IsComponentPointer(const QMetaType& type)
{
    // This accepts pointers to QObject classes in general, not just components. The meta-object is
    // required because ResolveReferences and FillFields check the target's class against it.
    return (type.flags() & QMetaType::PointerToQObject) && type.metaObject();
}

// JSON -> the property's own type, strictly: a setting of the wrong kind is a definition error,
// not a silent zero.
QVariant Convert(const QJsonValue& value, const QMetaType& type, const std::string& where)
{
    switch (type.id()) {
    case QMetaType::Bool:
        if (!value.isBool()) {
            Fail(where + ": expected true or false");
        }
        return value.toBool();
    case QMetaType::Int: {
        const double d = value.toDouble();
        // range first: casting a double that an int cannot hold is undefined
        if (!value.isDouble() || !std::isfinite(d) || d < std::numeric_limits<int>::min() ||
            d > std::numeric_limits<int>::max() || d != std::trunc(d)) {
            Fail(where + ": expected a whole number");
        }
        return static_cast<int>(d);
    }
    case QMetaType::Double:
        if (!value.isDouble()) {
            Fail(where + ": expected a number");
        }
        return value.toDouble();
    case QMetaType::QString:
        if (!value.isString()) {
            Fail(where + ": expected a string");
        }
        return value.toString();
    case QMetaType::QStringList: {
        if (!value.isArray()) {
            Fail(where + ": expected a list of lines");
        }
        QStringList lines;
        for (const QJsonValue& line : value.toArray()) {
            if (!line.isString()) {
                Fail(where + ": every line must be a string");
            }
            lines.append(line.toString());
        }
        return lines;
    }
    // Maps and lists are checked for their outer kind alone; what they contain is left to the
    // setter.
    case QMetaType::QVariantMap:
        if (!value.isObject()) {
            Fail(where + ": expected an object");
        }
        return value.toObject().toVariantMap();
    case QMetaType::QVariantList:
        if (!value.isArray()) {
            Fail(where + ": expected a list");
        }
        return value.toArray().toVariantList();
    // Property types outside the cases above end here, enumerations among them.
    default:
        Fail(where + ": settings of type " + std::string(type.name()) + " cannot be read");
    }
}

} // namespace

QJsonDocument DefinitionReader::ReadDocument(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Fail("cannot read " + Q(path) + ": " + file.errorString().toStdString());
    }
    QJsonParseError error;
    QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) {
        Fail(Q(path) + " at offset " + std::to_string(error.offset) + ": " + error.errorString().toStdString());
    }
    // A document whose top level is an array gets this far; Read refuses it.
    return doc;
}

void DefinitionReader::Read(const QList<QJsonDocument>& parts)
{
    for (const QJsonDocument& doc : parts) {
        if (!doc.isObject()) {
            Fail("a part is not a JSON object");
        }
        const QJsonObject root = doc.object();
        if (const auto key = UnknownKey(root, {"form", "components"})) {
            Fail("unknown section " + Q(*key));
        }
        if (root.contains("form")) {
            ReadFormSettings(root.value("form").toObject());
        }
        for (const QJsonValue& c : root.value("components").toArray()) {
            if (!c.isObject()) {
                Fail("a component is not a JSON object");
            }
            CreateComponent(c.toObject());
        }
    }
    // The order matters: references and fields are in place before EndLoading(), so a component
    // that opens itself then finds its links, and a handler it calls finds the form's fields. The
    // lists are not emptied, so a second Read() on the same reader would run these steps again for
    // the earlier components.
    ResolveReferences();
    WireEvents();
    FillFields();
    for (TComponent* c : m_created) {
        c->EndLoading();
    }
    m_form->ApplyTabOrder();
}

void DefinitionReader::ReadFormSettings(const QJsonObject& form)
{
    const QString cls = form.value("class").toString();
    // The name must match the form's actual class exactly; a base class is not enough. A
    // definition without a class fits whatever form is given. The check comes before the form is
    // touched.
    if (!cls.isEmpty() && cls != QLatin1String(m_form->metaObject()->className())) {
        Fail("the definition is for class " + Q(cls) + ", not " + Q(m_form->metaObject()->className()));
    }
    if (const auto key = UnknownKey(form, {"class", "name", "properties"})) {
        Fail("unknown key " + Q(*key) + " of the form");
    }
    if (form.contains("name")) {
        m_form->setObjectName(form.value("name").toString());
    }
    SetProperties(m_form, "the form", form.value("properties").toObject());
}

void DefinitionReader::CreateComponent(const QJsonObject& definition)
{
    const QString cls = definition.value("class").toString();
    const QString name = definition.value("name").toString();
    if (name.isEmpty()) {
        Fail("a component of class " + Q(cls) + " has no name");
    }
    if (const auto key = UnknownKey(definition, {"class", "name", "properties", "events"})) {
        Fail("unknown key " + Q(*key) + " of component " + Q(name));
    }
    // Uniqueness holds across all parts, because references and form fields find their component
    // by name alone.
    if (FindCreated(name)) {
        Fail("component name " + Q(name) + " is used twice");
    }
    const ClassRegistry::Factory factory = ClassRegistry::Find(cls);
    if (!factory) {
        Fail("unknown class " + Q(cls) + " of component " + Q(name));
    }
    TComponent* component = factory(m_form);
    component->setObjectName(name);
    m_created.push_back(component);
    // Loading begins before the first setter runs and ends in Read once references are set, so a
    // setter can leave work that needs other components until then.
    component->BeginLoading();
    SetProperties(component, QString("\"%1\"").arg(name), definition.value("properties").toObject());

    const QJsonObject events = definition.value("events").toObject();
    for (auto it = events.begin(); it != events.end(); ++it) {
        if (!it.value().isString()) {
            Fail(Q(name) + "." + it.key().toStdString() + ": expected a handler name");
        }
        // The names are just recorded here; WireEvents reports an unknown event or handler.
        m_events.push_back({component, it.key(), it.value().toString()});
    }
}

void DefinitionReader::SetProperties(QObject* object, const QString& what, const QJsonObject& properties)
{
    const QMetaObject* meta = object->metaObject();
    const std::string owner = what.toStdString();
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        const QString key = it.key();
        const std::string where = owner + "." + key.toStdString();
        const int index = meta->indexOfProperty(key.toLatin1().constData());
        // Taking lower-case names would also let in objectName, which could rename a component
        // past the check for duplicates.
        if (index < 0 || key.isEmpty() || !key.at(0).isUpper()) {
            // Qt's own lower-case properties (geometry, font, ...) are not settings of ours.
            Fail("unknown setting " + Q(key) + " of " + owner + " (" + meta->className() + ")");
        }
        const QMetaProperty prop = meta->property(index);
        if (!prop.isWritable()) {
            Fail(where + " cannot be set");
        }
        if (IsComponentPointer(prop.metaType())) {
            // A null leaves the reference as the component's constructor set it.
            if (it.value().isNull()) {
                continue;
            }
            // The form itself takes no references. Whatever else arrives here was made by
            // CreateComponent, which is what makes the cast below valid.
            if (!it.value().isString() || object == m_form) {
                Fail(where + ": expected a component name");
            }
            m_references.push_back({static_cast<TComponent*>(object), key, it.value().toString()});
            continue;
        }
        const QVariant value = Convert(it.value(), prop.metaType(), where);
        // A setter may throw, and its message then gets the name of the setting in front. The
        // DefinitionError from the Fail() inside already carries that name, so it passes through
        // unchanged.
        try {
            if (!prop.write(object, value)) {
                Fail(where + ": the value was refused");
            }
        } catch (const DefinitionError&) {
            throw;
        } catch (const std::exception& e) {
            Fail(where + ": " + e.what());
        }
    }
}

void DefinitionReader::ResolveReferences()
{
    for (const Reference& ref : m_references) {
        const std::string where = Q(ref.component->objectName()) + "." + ref.property.toStdString();
        TComponent* target = FindCreated(ref.target);
        if (!target) {
            Fail(where + ": unknown component " + Q(ref.target));
        }
        const QMetaObject* meta = ref.component->metaObject();
        // The lookup cannot miss, since SetProperties queued the reference after finding this same
        // property.
        const QMetaProperty prop = meta->property(meta->indexOfProperty(ref.property.toLatin1().constData()));
        const QMetaObject* wanted = prop.metaType().metaObject();
        // A target of the wanted class or one derived from it is accepted.
        if (!target->metaObject()->inherits(wanted)) {
            Fail(where + ": " + Q(ref.target) + " is a " + target->metaObject()->className() + ", not a " +
                 wanted->className());
        }
        // The target goes in as a plain QObject pointer, and QVariant converts it to the
        // property's own pointer type, which write() needs.
        QVariant value = QVariant::fromValue(static_cast<QObject*>(target));
        if (!value.convert(prop.metaType()) || !prop.write(ref.component, value)) {
            Fail(where + ": the reference to " + Q(ref.target) + " was refused");
        }
    }
}

void DefinitionReader::WireEvents()
{
    const QMetaObject* formMeta = m_form->metaObject();
    for (const Event& ev : m_events) {
        const std::string where = Q(ev.component->objectName()) + "." + ev.event.toStdString();
        QMetaMethod handler;
        // Inherited methods come first in the index order and the loop does not stop at a match,
        // so a handler redeclared in a derived form wins. The parameter must be exactly QObject*:
        // a handler taking a subclass pointer is passed over.
        for (int i = 0; i < formMeta->methodCount(); ++i) {
            const QMetaMethod m = formMeta->method(i);
            if (m.name() == ev.handler.toLatin1() && m.parameterCount() == 1 &&
                m.parameterMetaType(0) == QMetaType::fromType<QObject*>()) {
                handler = m;
            }
        }
        if (!handler.isValid()) {
            Fail(where + ": the form " + Q(formMeta->className()) + " has no handler " + Q(ev.handler) +
                 " taking the sender");
        }
        // The component holds on to this callback, so the form is captured weakly: an event that
        // comes after the form is gone does nothing.
        QPointer<TForm> form = m_form;
        const bool wired = ev.component->SetEvent(ev.event, [form, handler](TObject* sender) {
            if (form) {
                // Direct call on this thread: exceptions from the handler reach the caller's guard.
                void* args[] = {nullptr, &sender};
                // The array follows Qt's calling layout: the first entry is for a return value,
                // unused here, and the second points to the argument. methodIndex() counts
                // inherited methods, as qt_metacall expects.
                form->qt_metacall(QMetaObject::InvokeMetaMethod, handler.methodIndex(), args);
            }
        });
        if (!wired) {
            Fail(where + ": " + Q(ev.component->objectName()) + " (" + ev.component->metaObject()->className() +
                 ") has no event " + Q(ev.event));
        }
    }
}

void DefinitionReader::FillFields()
{
    // The form's own component fields: pointer properties declared below TForm, one per
    // component of the same name.
    const QMetaObject* meta = m_form->metaObject();
    // Starting at TForm's own count skips everything TForm and its bases declare: with 40
    // properties there and 43 in all, 40 to 42 are examined.
    for (int i = TForm::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty prop = meta->property(i);
        if (!IsComponentPointer(prop.metaType())) {
            continue;
        }
        TComponent* target = FindCreated(QLatin1String(prop.name()));
        // A declared field must have its component, or the form's code would meet a null pointer
        // later. The reverse is not required: a component without a field is accepted.
        if (!target) {
            Fail(std::string("the form's field ") + prop.name() + " has no component");
        }
        if (!target->metaObject()->inherits(prop.metaType().metaObject())) {
            Fail(std::string("the form's field ") + prop.name() + " is a " + prop.metaType().metaObject()->className() +
                 ", the component a " + target->metaObject()->className());
        }
        QVariant value = QVariant::fromValue(static_cast<QObject*>(target));
        if (!value.convert(prop.metaType()) || !prop.write(m_form, value)) {
            Fail(std::string("the form's field ") + prop.name() + " could not be set");
        }
    }
}

TComponent* DefinitionReader::FindCreated(const QString& name) const
{
    // Names are unique: CreateComponent refuses a second one.
    for (TComponent* c : m_created) {
        // The comparison is case-sensitive, so Label1 and label1 are two components.
        if (c->objectName() == name) {
            return c;
        }
    }
    // For CreateComponent this means the name is free; the other callers turn it into an error.
    return nullptr;
}
