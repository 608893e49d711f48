// Cutting a text into fields at one separator character.
#pragma once

#include <string>

// The N-th field (counted from 1) of `text` split at `separator`. Fields may be empty; a
// text without the separator is one field, and an N beyond the last field gives "".
std::string NthField(const std::string& text, char separator, int n);
