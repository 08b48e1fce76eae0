// Thread identifiers and message queues of the POSIX backend. A thread gets an
// identifier on first use; its queue exists from its first peek until it ends.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/MessageQueue.h"

namespace plat::posix {

struct MessageQueueObject;
struct Registry;

// A thread started by the platform holds the registry for its whole life, so
// that one still running when the module is unloaded or the process ends
// never finds it destroyed.
std::shared_ptr<Registry> HoldRegistry();

uint32_t AllocateThreadId();
void BindCurrentThreadId(uint32_t id);
uint32_t CurrentThreadId();
// Drops the ending thread's queue so that posting to it fails.
void ReleaseCurrentThread(Registry& registry);

// The calling thread's queue, created on demand.
std::shared_ptr<MessageQueueObject> OwnQueue();
std::shared_ptr<MessageQueueObject> FindQueue(uint32_t threadId);

}  // namespace plat::posix
