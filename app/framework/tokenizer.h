// Splitting of comma-separated (or otherwise delimited) lines into fields.
#pragma once

#include <cstddef>

// Splits a private copy of a narrow line. Every field is returned, the empty
// last one included; test AtEnd before each read.
class Tokenizer {
public:
    explicit Tokenizer(const char* line);
    ~Tokenizer();
    Tokenizer(const Tokenizer&) = delete;
    Tokenizer& operator=(const Tokenizer&) = delete;

    // Copies the field at the cursor into out (cut to outSize - 1 characters,
    // terminated) and moves past the delimiter or the end of the text. Once
    // AtEnd is true it only empties out.
    void NextToken(char* out, size_t outSize, char delimiter);
    // True when the last field has been read.
    bool AtEnd() const;

    char* cursor = nullptr;
    char* text = nullptr;

private:
    size_t length_ = 0;
};

// The wide form. At the end of the text a read leaves out as it was, so a
// trailing delimiter gives no empty last field.
class WideTokenizer {
public:
    explicit WideTokenizer(const char16_t* line);
    ~WideTokenizer();
    WideTokenizer(const WideTokenizer&) = delete;
    WideTokenizer& operator=(const WideTokenizer&) = delete;

    void NextToken(char16_t* out, size_t outSize, char16_t delimiter);

    char16_t* cursor = nullptr;
    char16_t* text = nullptr;
};
