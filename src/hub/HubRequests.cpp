/*
 * Maps each request frame type a TCP client may send to a handler that runs it on the hub and
 * fills the reply frame. Handlers write the hub's answer into the reply's value or text, or, for
 * the name list, a page of tallies; FindHubRequestHandler looks the type up in the table.
 */
#include "hub/HubRequests.h"

#include <vector>

namespace {

// Fills `reply` with as many of `names` as one frame holds; its value is the index to ask from
// next, 0 when all are in.
void PageOfNames(const std::vector<HubMessage::Tally>& names, HubFrame* reply) {
  // Each name costs 8 bytes besides its UTF-8 text; starting from 64, three names of 10 bytes
  // bring the count to 82, 100 and 118. The first name that would pass the frame's bound stops the
  // page, and its index is the one to ask from next.
  size_t size = 64;  // the reply's own fields, with room to spare
  for (const auto& name : names) {
    const size_t more = 8 + name.utf8.size();
    if (size + more > HubFrame::kMaxBody) {
      reply->value = static_cast<int32_t>(name.slot);
      return;
    }
    size += more;
    reply->tallies.push_back(name);
  }
  reply->value = 0;
}

// One row per request: its type, then what it does.
const struct {
  HubFrame::Type type;
  HubRequestHandler handle;
} kRequests[] = {
    {HubFrame::kRegisterDevice,
     [](const HubCall& c) { c.reply->value = c.hub.RegisterDevice(c.peer, c.f.device); }},
    {HubFrame::kSetDriverMode,
     [](const HubCall& c) { c.reply->value = c.hub.SetDriverMode(c.peer, c.f.device, c.f.value); }},
    {HubFrame::kSubscribe,
     [](const HubCall& c) {
       c.reply->value = c.hub.Subscribe(c.peer, c.f.device, c.f.first, c.f.last);
     }},
    {HubFrame::kUnsubscribe,
     [](const HubCall& c) {
       c.hub.Unsubscribe(c.peer, c.f.device);
       // Unsubscribe gives no answer of its own, so the reply always says done.
       c.reply->value = 1;
     }},
    {HubFrame::kWrite,
     [](const HubCall& c) {
       c.reply->value = c.hub.Write(c.peer, c.f.device, c.f.slot, c.f.text);
     }},
    {HubFrame::kPoll,
     [](const HubCall& c) {
       c.reply->value = c.hub.Poll(c.peer, c.f.device, c.f.first, c.f.last, c.f.poll);
     }},
    {HubFrame::kTallyBatch,
     [](const HubCall& c) {
       // The request frame is not const, so its wire section is moved into the hub rather than
       // copied.
       c.reply->value = c.hub.TallyBatch(c.peer, c.f.device, c.f.workstation,
                                        std::move(c.f.section));
     }},
    {HubFrame::kRead, [](const HubCall& c) { c.reply->text = c.hub.Read(c.f.device, c.f.slot); }},
    {HubFrame::kDatabaseGetName,
     [](const HubCall& c) {
       c.reply->text = c.hub.DatabaseGetName(c.f.device, c.f.database, c.f.index);
     }},
    {HubFrame::kDatabaseGetNames,
     [](const HubCall& c) {
       PageOfNames(c.hub.DatabaseGetNames(c.f.device, c.f.database, c.f.index), c.reply);
     }},
    {HubFrame::kDatabaseSetName,
     [](const HubCall& c) {
       c.reply->value =
           c.hub.DatabaseSetName(c.peer, c.f.device, c.f.database, c.f.index, c.f.text);
     }},
    {HubFrame::kRouterSwitch,
     [](const HubCall& c) {
       c.reply->value = c.hub.RouterSwitch(c.peer, c.f.router, c.f.source, c.f.destination);
     }},
    {HubFrame::kRouterPoll,
     [](const HubCall& c) {
       c.reply->value = c.hub.RouterPoll(c.peer, c.f.router, c.f.first, c.f.last);
     }},
};

}  // namespace

HubRequestHandler FindHubRequestHandler(HubFrame::Type type) {
  // A linear search of the table; a type with no row, such as the hello or the pong, gives null.
  for (const auto& request : kRequests) {
    if (request.type == type) return request.handle;
  }
  return nullptr;
}
