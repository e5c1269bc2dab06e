#include <string>
#include <vector>

int HostMain(const std::vector<std::string>& args);

int main(int argc, char** argv) { return HostMain(std::vector<std::string>(argv + 1, argv + argc)); }
