#pragma once

#include <QObject>
#include <QString>

#include <functional>

class TComponent;

// Maps the class names that window definitions use to factories. A factory makes one component
// owned by the given form. Classes are registered once per process; looking up a name nobody
// registered gives an empty factory.
class ClassRegistry {
public:
    using Factory = std::function<TComponent*(QObject* owner)>;

    static void Register(const QString& className, Factory factory);
    static Factory Find(const QString& className);

    template <class T>
    static void Register()
    {
        Register(QString::fromLatin1(T::staticMetaObject.className()),
                 [](QObject* owner) -> TComponent* { return new T(owner); });
    }
};

// Registers every class the platform offers to window definitions: the controls and the data
// components. Idempotent. Kept apart from the registry so that code needing only the controls
// does not pull the data layer in.
void RegisterStandardClasses();
// Only the controls of this library that need no data layer (label, button, radio group).
void RegisterControlClasses();
