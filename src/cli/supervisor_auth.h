// The supervisor's password on the command line: read from the first line of --password-file
// FILE, else of standard input (never from the command line itself), and checked by the one gate
// of every supervisor action (supervisor_gate) against the store the action changes.
#pragma once

#include "secret_input.h"

#include <QString>

class CliOutput;
class SerialLedger;

// The supervisor's password: the first line of `file`, else of standard input.
SecretLine supervisorPassword(const QString& file);

// Asks for the supervisor's password and lets `action` (such as "the set-back") go ahead on
// `ledger`. A store without a password says so and takes the password read as its own. A try
// that comes too soon after wrong ones waits (saying so) before it is checked. False with the
// refusal reported and `rc` set.
bool authoriseSupervisor(SerialLedger& ledger, const QString& password_file, const QString& action, CliOutput& out,
                         int* rc);
