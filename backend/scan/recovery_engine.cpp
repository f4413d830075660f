#include "recovery_engine.h"

namespace recovery {

RecoveryEngine::RecoveryEngine() : QObject(nullptr) {}

RecoveryEngine::~RecoveryEngine() = default;

}  // namespace recovery
