// The recorder's own small program, which `quillmark --background` becomes: it loads none of the
// window's libraries, so a recorder that runs all day stays small.
#include "capture/recorder.h"

#include <openssl/crypto.h>

int main()
{
    // The recorder needs AES-GCM and SHA-256 alone; the system's OpenSSL configuration would load
    // modules and tables it never uses.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    return record_without_window();
}
