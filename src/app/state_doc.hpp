// SPDX-License-Identifier: MIT
#pragma once
// The state document: everything the page shows, fetched several times a
// second from /api/state. Each fetch is also the page's sign of life.
#include "app/context.hpp"
#include "app/hardware.hpp"
#include "app/routes.hpp"

namespace telvo::app {

// The document's top level has its keys in alphabetical order; the nested
// settings, status and hw objects keep their fields' order.
json::OrderedJson stateDocument(const Context& ctx, const Machine& machine);

// /api/state, any method. The contact time and the seen flag move before
// anything else, so a request whose reply never arrives still counts.
void addStateRoute(Router& router, const Context& ctx, MachineProbe probe = probeMachine);

}  // namespace telvo::app
