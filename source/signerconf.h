// The signer configuration file: one key and its value a line, "#"
// comments, and a marker comment ("# DECRYPT VALUE ON THE FOLLOWING LINE")
// before each value kept enciphered with the configuration-value cipher
// (config/thkqutil.h). Lines longer than 254 characters are read in pieces
// of 254, each piece taken as a line of its own.
//
// The reader keeps no state between calls but the slot number, which is
// process-wide. Deciphered values only ever stand in the reader's own
// scratch buffers (wiped before it returns) and in the caller's
// destinations, which the caller wipes (SignerConfig does).
#pragma once

#include <atomic>

// Size of every destination buffer: at most 255 characters and the NUL.
enum { SIGNER_CONF_VALUE_SIZE = 256 };

// The reader's one failure code: file not opened, a line not understood or
// a value not deciphered (the signer start turns it into 0xA006 or 0xA008).
enum { SIGNER_CONF_ERROR = 0x304B };

// Largest configuration file read: a few lines in practice.
enum { SIGNER_CONF_MAX_SIZE = 1 << 20 };

// Read when the path is null, from the working folder.
#define SIGNER_CONF_DEFAULT_PATH "vivazevedi.conf"

// HSM slot of key "slot" (default 0), shared by every context; only
// numbers from 0 to INT_MAX are taken.
extern std::atomic<int> card_slot;

// Reads the file into the destinations, each a caller buffer of 256 bytes
// holding its default; a null destination makes the reader ignore that key.
// A key given twice keeps its last value. Only a regular file of at most
// SIGNER_CONF_MAX_SIZE bytes is read (a FIFO, device or folder is refused
// without blocking). 0, or SIGNER_CONF_ERROR after one log line (the
// destinations may then hold part of the file's values).
int ReadConfigFileNew(const char *path, char *lock, char *certfile, char *encCert, char *caCert,
                      char *rootCert, char *privcaCert, char *privRootCert, char *keyfile,
                      char *password);
// The same without keyfile and password (those keys are ignored).
int ReadConfigFile(const char *path, char *lock, char *certfile, char *encCert, char *caCert,
                   char *rootCert, char *privcaCert, char *privRootCert);

// What a signer start takes from the configuration file, holding the
// defaults until the file names others. Every buffer is wiped when the
// record goes, so the password never outlives the start that read it.
struct SignerConfig {
  char lock[SIGNER_CONF_VALUE_SIZE] = "lock.luna";
  char certfile[SIGNER_CONF_VALUE_SIZE] = "cert.509";
  char encCert[SIGNER_CONF_VALUE_SIZE] = "racert.509";
  char caCert[SIGNER_CONF_VALUE_SIZE] = "cacert.509";
  char rootCert[SIGNER_CONF_VALUE_SIZE] = "none";
  char privcaCert[SIGNER_CONF_VALUE_SIZE] = "none";
  char privRootCert[SIGNER_CONF_VALUE_SIZE] = "none";
  char keyfile[SIGNER_CONF_VALUE_SIZE] = "";   // software-key build only
  char password[SIGNER_CONF_VALUE_SIZE] = "";  // HSM user PIN, or the key file's password

  SignerConfig() = default;
  SignerConfig(const SignerConfig &) = delete;
  SignerConfig &operator=(const SignerConfig &) = delete;
  ~SignerConfig();
};

// ReadConfigFileNew into the record; the HSM build does not read "keyfile".
int ReadSignerConfig(const char *path, SignerConfig *config);
