#pragma once

#include <QtCore/QLoggingCategory>

/// The owner's local store, "halvic.core.store": schema migrations, the sealing of records that
/// earlier versions kept in plain form, and every refused gate (a session of an earlier sign-in,
/// no signed-in owner, recorded storage failures). Messages give versions, counts and the fixed
/// refusal sentence; never an owner, a record's content, an address or a subject.
Q_DECLARE_LOGGING_CATEGORY(lcStore)
