// A command line from a fuzzer's bytes: arguments separated by zero bytes, after the program's name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

class Arguments {
  public:
    Arguments(const char* program, const std::uint8_t* data, std::size_t size) {
        m_words.emplace_back(program);
        std::string word;
        for (std::size_t i = 0; i < size; ++i) {
            if (data[i] == 0) {
                m_words.push_back(word);
                word.clear();
            } else {
                word.push_back(static_cast<char>(data[i]));
            }
        }
        if (!word.empty()) m_words.push_back(word);
        for (std::string& w : m_words) m_argv.push_back(w.data());
        m_argv.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(m_words.size()); }
    char** argv() { return m_argv.data(); }
    // The arguments after the program's name.
    std::vector<std::string> rest() const { return {m_words.begin() + 1, m_words.end()}; }

  private:
    std::vector<std::string> m_words;
    std::vector<char*> m_argv;
};

}  // namespace fuzz
