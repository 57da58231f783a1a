// The data components are registered here, apart from the controls, so that code that uses only
// the controls links without the data layer.
#include "platform/gui/ClassRegistry.h"

#include "platform/db/connection/TIBDatabase.h"
#include "platform/db/dataset/TIBQuery.h"
#include "platform/db/dataset/TIBTable.h"
#include "platform/db/connection/TIBTransaction.h"
#include "platform/db/dataset/TIBUpdateSQL.h"
#include "platform/gui/TDBGrid.h"
#include "platform/gui/TDBNavigator.h"
#include "platform/gui/TDataSource.h"

void RegisterStandardClasses()
{
    static const bool done = [] {
        RegisterControlClasses();
        ClassRegistry::Register<TIBDatabase>();
        ClassRegistry::Register<TIBTransaction>();
        ClassRegistry::Register<TIBTable>();
        ClassRegistry::Register<TIBQuery>();
        ClassRegistry::Register<TIBUpdateSQL>();
        ClassRegistry::Register<TDataSource>();
        ClassRegistry::Register<TDBGrid>();
        ClassRegistry::Register<TDBNavigator>();
        return true;
    }();
    (void)done;
}
