#pragma once
// A fresh temporary directory removed at scope end.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class TestDir {
public:
    explicit TestDir(const std::string& prefix = "diduvoz-test") {
        std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        m_made = mkdtemp(tmpl.data()) != nullptr;
        m_path = tmpl;
    }
    ~TestDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TestDir(const TestDir&) = delete;
    TestDir& operator=(const TestDir&) = delete;

    const std::string& path() const { return m_path; }
    bool made() const { return m_made; }  // false when the system gave no directory
    std::string operator/(const std::string& rel) const { return m_path + "/" + rel; }

    // Writes bytes to a file below the directory, creating parent directories.
    std::string Write(const std::string& rel, const std::string& bytes) const {
        std::filesystem::path p = std::filesystem::path(m_path) / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    static std::string Read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string m_path;
    bool m_made = false;
};
