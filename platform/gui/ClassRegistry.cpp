/*
 * Keeps one process-wide table from class name to factory, filled by registration and read by
 * lookup.
 */
#include "platform/gui/ClassRegistry.h"

#include <QHash>

#include "platform/gui/TButton.h"
#include "platform/gui/TLabel.h"
#include "platform/gui/TRadioGroup.h"

namespace {

QHash<QString, ClassRegistry::Factory>& Classes()
{
    // Built on first use, so a registration made during static initialisation still finds a live
    // table.
    static QHash<QString, ClassRegistry::Factory> classes;
    return classes;
}

} // namespace

void ClassRegistry::Register(const QString& className, Factory factory)
{
    // Registering a name again replaces its factory.
    Classes().insert(className, std::move(factory));
}

ClassRegistry::Factory ClassRegistry::Find(const QString& className)
{
    return Classes().value(className);
}

void RegisterControlClasses()
{
    static const bool done = [] {
        ClassRegistry::Register<TLabel>();
        ClassRegistry::Register<TButton>();
        ClassRegistry::Register<TRadioGroup>();
        return true;
    }();
    (void)done;
}
