// Thread identifiers and message queues of the POSIX backend. A thread gets an
// identifier on first use; its queue exists from its first peek until it ends.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/MessageQueue.h"

namespace plat::posix {

struct MessageQueueObject;

uint32_t AllocateThreadId();
void BindCurrentThreadId(uint32_t id);
uint32_t CurrentThreadId();
// Drops the ending thread's queue so that posting to it fails.
void ReleaseCurrentThread();

// The calling thread's queue, created on demand.
std::shared_ptr<MessageQueueObject> OwnQueue();
std::shared_ptr<MessageQueueObject> FindQueue(uint32_t threadId);

}  // namespace plat::posix
