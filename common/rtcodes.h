// Status codes of the common library's codecs and conversions.
#pragma once

enum {
  RT_NO_MEMORY = 0x3A01,         // Base64 wrappers
  RT_BUFFER_TOO_SMALL = 0x3A11,  // output capacity below what the codec needs
  RT_BAD_BASE64 = 0x3A12,        // a character that is not Base64
  RT_BAD_NUMBER = 0x1013,        // hex pair or number that does not convert
  RT_TK_NO_MEMORY = 256          // hex converters report the toolkit's code
};
