/*
 * Ends loading by clearing the flag first, so Loaded() overrides see IsLoading() false.
 */
#include "platform/core/TComponent.h"

TComponent::TComponent(QObject* owner) : QObject(owner) {}

TComponent::~TComponent() = default;

void TComponent::EndLoading()
{
    m_loading = false;
    Loaded();
}

bool TComponent::SetEvent(const QString&, TNotifyEvent)
{
    return false;
}
