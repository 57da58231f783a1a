#pragma once

#include <string>

// Secrets (the connection password) that no error text and no line of the log may carry. Only a
// guard: the engine does not echo passwords, and no code of ours puts one into a text.
namespace secrets {

// Every later Scrubbed() text has the secret replaced by "***". An empty secret is ignored.
void Add(const std::string& secret);
std::string Scrubbed(std::string text);

} // namespace secrets
