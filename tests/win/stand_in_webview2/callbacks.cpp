/*
 * Counts how deeply handler calls nest, so an inner handler's return leaves the outer one marked
 * as running.
 */
#include "callbacks.hpp"

namespace stand_in {
namespace {

int handler_depth = 0;

}  // namespace

bool inside_handler() {
    return handler_depth > 0;
}

void enter_handler() {
    ++handler_depth;
}

void leave_handler() {
    --handler_depth;
}

}  // namespace stand_in
