#include <cstdio>

int main() {
    std::puts("velm-jotleaf 1.2.0");
    return 0;
}
