#include <cstdio>
int main() {
    std::fprintf(stderr, "kestrow: the window layer is not built yet\n");
    return 1;
}
