// A user's program: the umbrella header and the installed library, nothing else.
#include <oxqel/oxqel.h>

#include <cstdio>

int main() {
    CStringA text("oxqel consumer");
    text += " ok";
    std::puts(text.GetString());
    return 0;
}
