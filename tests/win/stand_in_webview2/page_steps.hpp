#pragma once
// The page's steps from the script, run one per turn of the message loop once the first document has
// loaded; a wait step holds the rest until what it waits for has happened in the current document.

namespace stand_in {

// Runs the next step (or the next few that need no turn of their own).
void run_steps();

// Goes on with the steps when they were waiting: something they may wait for has happened.
void resume_if_waiting();

}  // namespace stand_in
