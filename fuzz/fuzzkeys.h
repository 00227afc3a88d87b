// Fixed RSA keys for the harnesses that sign and envelope: keys made anew
// in each process would make a crash's input meaningless in the next one
// (signatures and envelopes no longer verify or open), so a saved crash
// replays only with the keys it was found with. Test keys, nothing else.
#pragma once

#include <openssl/bio.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>

namespace fuzzkeys {

inline const char *const kPem[] = {
    "-----BEGIN PRIVATE KEY-----\n"
    "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQCojyi+0RKQV46t\n"
    "pmr33us1ahLHb3VSkmN251N6KzW/RQ/bf4e1ISgoa/STjRtdZQ8jI4+YD//IzfCh\n"
    "oH5fdC99xsh983+i5acy/UiWrfNB1KjYEctYr2Cz9a1PN+YI39RF6AgJkynh6MBK\n"
    "UpeuG4U+0YezJiaoczttiOmjJqoCwyQ66cN1BzbHIEIz3L2QWIKPuDQBGS6PKZVu\n"
    "EeAk0UhMe+kqWNGUa2FE8lzZ4/W8J+OVZLtquvxuMJCP3wEUP3ILUhCJt69P/LU9\n"
    "SoDpE8EVuuQIsI2Vy5LmC1Curca5NQ6d7Ao3XDTf/kGKIPnL7Nm3M3DfgVLLtXA3\n"
    "6IjIZzRPAgMBAAECggEAA9QQkFjuS4H5lx8XAd85x2JL3+S7rO7vPGWfo0A0/c2j\n"
    "QRCB9A63O0fMa8eCLhpcACfQHJuMazKmOv2KsT9RztEDf7zWkswVgpZ3HhkAU+fx\n"
    "F8s7q518HEpBr/Fsk5oF17qf6BvEEUH4kBeVI1qzqYwXwW1l5mCLon7AE7kOlnZv\n"
    "vA86wbzGSafG+Lowax+B/lgQY2LglUTlgfNUov5GDE35Ss3o09OKxHZzqPF4pu/Z\n"
    "pqPValZJhnyet/zn2UhYCLIoC31L+/lfKb6aXv6BVJAzChq7CJEp5UDEE21XUCCo\n"
    "e5QcqHa2GHblxjth8mFUdFCG+mCcWJaKsphDi6z57QKBgQDYXobyM3hyLpbWlrCy\n"
    "OWimGkoc0iozvo/BG8U/3xLbqSonZa8wppA02kmOZ4vpCisdgGSOCd1EJ73FCih9\n"
    "bzaW78Ec01pFuw7QtK3lteDMShA1Zuf+PqhtO0Wc5UyL+NSMx+VwTqvt5HSbnAAn\n"
    "5xcDUDyPPHlcNb17Pj5VQNNa2wKBgQDHbtZsTnOBBIhH1xp6C1y1L4IWPvftof8U\n"
    "wZoBIWJnuRJdG+kRifSGcziQotI6i4xdxlHyW6v0KjfEy9yNEkxOPrRW7Dk2zK1f\n"
    "6bzVZnjP+p0T4QcNhr5IxDLFNb6pg+3cLG6cj8tw1KuS/VJoKez/e1kI3amtSTJL\n"
    "+e3wdzw0nQKBgFk2cJHA4zLBPvRv4Z86yIlkYZaMmVYIhqFq3+O8CLyFfZoM9TUs\n"
    "GF2Se625yBhoVuqtG8jtDEyjzj1GOPevOWT2qjtGcfw6aptnRCRo362cBB7gtVtB\n"
    "XpTbUZKlgPBdwtXhPhsWdRF7lxDqO644PGbjWHT+zFNW3S/JtE3Wks7tAoGALMmp\n"
    "gf1EV08rQ+b83Te8BDy9HD3b9BQTcxfffC2BKgYYJ6zi9LtknOU3aNQIHnnEdjLZ\n"
    "qHIJ9fWdPKcDyvK3DENswLCgULw6m3WkoNA4hYykxhgdO15tUW4ucLeXL/6e5nlc\n"
    "BfENITPBrGsTnKz9uop6/lC5kF8F2qYwV3aPoMkCgYEAr633JeCuamHO4si99q91\n"
    "SUDmzuTC+EhrovbvVZCB5tBwgY0Y5+etyGPrzvLdU21NM5D2rcL4NOonSPK3KJaO\n"
    "byGO6sUWa8N14jiaVb9PeosumAWSf8Hgg9R0AFwCtm6+iR7geCAZCiEksovyDnPk\n"
    "g4bzulKvqtDahkvmg42PSqc=\n"
    "-----END PRIVATE KEY-----\n",
    "-----BEGIN PRIVATE KEY-----\n"
    "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQCruDxcfAD0G5jr\n"
    "e+aTayedcPVv8+I+OFbO4Ie4CmdUCFbYTzp41B2+nYo/NVeH/HcOx64+FMcfkf9h\n"
    "59HOJxL++/lqby2JsBbeT3nYY+OSri2M6941BC1vT8Szkk0UzQeiS8COqmJQgT23\n"
    "dLNPoaFRT2WZ1vKcZykfEtx8GMMmu8Nbs/L/RpEwqCb9UCDSaB0k0ccLwEZc+Kde\n"
    "VRZNVOUSA9lxvZfpcqhV3V4PQRb/sdLTKbR7i8k+tqAU0hz7dc00A9pLMnAxre3F\n"
    "DM6IHHkRR3bLe2a2mi1OJ2D71rffKzWXJwAP03GDz71BEDul4Bvc6aUSb78um8JP\n"
    "+5/rektdAgMBAAECggEAA7pIH9SBS3XzPTQUrqE7hutrfeFUHqL9H23jBFfAI87a\n"
    "iRo53A2evQM70QtzZFGoCVDEXjdNQJ4xZmAF6e0R4ynNIZuwPWDuiNI+LuMG5FRA\n"
    "9jeDPLC5MRq7hmUSpJ+eyXh41vVT6l4j3NZSXimAEFJ3k34Fs5IkY7b2b6s0m/lG\n"
    "YIMjYm9j7HhGrGx7tNSSBsV4mbyhrewJMHTB6w4lOsd9hlA2D0C8919IAckTrc7D\n"
    "UkfiEB9LRyQ5qtpKz18up+T+RtrpjMRmtK+wequSq0kWuQmESgej6Me0DEkKHrjY\n"
    "LJcd0/bP4aTJotQKDbBaVEKlYSM8f5e2Z03kS61Y8QKBgQDUTCa2ebAnKBPHw9hU\n"
    "tn/EyAtkLNNIJ4vQwWShjgYqprfv4a0IWfmhAyQZRSHcTXz2/jzrdBYnoNN7yOJN\n"
    "cc3JngeVxL224CIGnWeMoPbJ7nkLia1z4syE4G6xfARhBClhIoYPlezmTyTNKJpz\n"
    "C6xsFO5bTJFnktQ2WGYRxVuWiwKBgQDPEa2lFgDBoZ2krUN4YPTJfEuoWgaHtMGx\n"
    "GKFVWc7MAdcDoURRRsB8oGo0hcnK2hMQ6EMYruxDILxeSNMzSXpNph+gNDAIT8GA\n"
    "RXHxlVLJ+Rpaj0HVZe4twFNJxeyJwzNz/Ms1+t10VLKBUb2aOcyEASXwj0t0IWE4\n"
    "K5hENajKtwKBgElk3kldfoG7AEOiuGppAXkFc7K5MH4UdejAw0p68DTUmGiNC6YE\n"
    "fSGmFVfLJ66i913ofSUlZ/dhSVvVEi+V9YALazHi53eOuxSwXDko+MjM8foEKfwT\n"
    "X4Ncl8gySM1FhAy5w8ElotXobJ+ktuipE332KoVTzj0RbN4w53CjW0uLAoGAByQA\n"
    "7PR5SjQcj5U6Ami1iE00/rU8DGn7U/QZfCwAqaBWndVt2a+q66FMiEskzk3+4lJg\n"
    "HfXKR/ZVCJtSTS53fT4BUTD7hw3ZCmdaqo4PsM9aTU0rZASD1igPtzeQFKAaoiFR\n"
    "kKb6BAz3quX6t9rOZq7zc/w9CeAszhcSxSdkjrkCgYEAiPQcaV7llygTCbHR4eKQ\n"
    "Ac2ZayNjApEf5ff1oPEOB8dQ+hnzWemvwbpEzWv8597W9qDFcim1UJvvULsA5R2z\n"
    "iXKO4oChZ6JtfIwdu5y7CANNl1fBTKfGjx1tTF4oOLfVtxF847OVar2IHFl+gkKP\n"
    "Scgm5mTg8emEr9i5iMEegsk=\n"
    "-----END PRIVATE KEY-----\n",
    "-----BEGIN PRIVATE KEY-----\n"
    "MIIEvAIBADANBgkqhkiG9w0BAQEFAASCBKYwggSiAgEAAoIBAQC0GPoGrY+24VGe\n"
    "/iLGZSIT5jZIlSSZy0WB5zQSlNM/YDRGHf6YEbByyAvB9Hx4JupbPOJaCsvcXNo+\n"
    "zm4ATlEQQ9/jxARxJJHsXZqGjc6c5i9+FCNQHpijk0XNW92AGaTI4srPJjb7ePKY\n"
    "8l/DpnqepQ4fyXv2lWr5gy+sd3UT9FwzN7yQEkSSgSDL3b3tUeUpoXvz58FXFMDE\n"
    "tlqAQOrn1bfHy6IyJI07nuaO7mUvJ1hwma8YedoutjaeeD0bvrH4knh3YiMKyHwv\n"
    "uoShNWOcpEDzbPij8/cHcXiTCra06r6Rf69ltktpEMBm1iv1XcOVKWlUPZG+jknd\n"
    "zlQOPt8JAgMBAAECggEAKknqHbrP8fCm/ocsqbrSHWuTaAgzS7SeKeJdCRbuoqVH\n"
    "qQY+g701mkIsdprexkTXB1z8xold9KzN520ICeTZ5pCViDE9HMcqR570G6+9Kfzn\n"
    "/noij5vbmh9JBu9RC9UZqz0Lw8f0pahxCKZzA6k6Bjn6Hs8sH0rXD2c1QNFdCbXT\n"
    "zppi11N8Cz94rwOjoFpFbNw0A8kFLSYemqYbBuhq9mymSLV2lc3vANlN5MVZhHF2\n"
    "E5H9+cSMYz5fnRqd06wWLfJk+GPtDtj9DLWuSqTLgXXE+KmCE4pIZBNPYfyERuJ8\n"
    "sg4CV3tL2OR1L/WQFI+HtJAh2tzTSDLcIe3hwrcZDQKBgQD2N/EbNiLNP5TdUmdL\n"
    "g/lGeb+2H0uCHYhQQ0YgORxRfCbn0g+EUuIDV6ZUlcQQbfBp4AbDRYi9VFVGUeU1\n"
    "eujdE4CAAHQIfc6jZiNrJk1r/OiYirkhrkSGbGJke4/TS9NgIXFDRm+uYr2GpGmj\n"
    "SxXrfgByR1OYbQtMZtBoJmnPbQKBgQC7QJSZB68WudFLWxSxt9jGfmF6PSW9gaZ+\n"
    "rLQzn5uDIKNcBmyqJ7LytvAJS2c4e2EE+wgmp8bCnfiA0QXIZ3+Km7kRSMF4sNVE\n"
    "WokyRRwK1XC/y6e2a3irJPKMm2bFhsPB5H05mri9eBtnXf25U4D0H7rijBf/cr0h\n"
    "Qnkok/IgjQKBgECpIlWOGweh6ftRl7T6PK2obZNrlo3eKZ1CfZkaxngTzbfVr6OF\n"
    "jLtp+lF+X1YdOSTk44HGsgleq2JjQXmRBLSCWZ3EALT2LR02RpjuHyj76y2cSNAy\n"
    "juZqclCHLpdD84fsYG1VgyDd534DkYaDwobsuTtJxgdio7P10Ed5xxHlAoGAPY16\n"
    "C1/KP1cvpGy5Pb4oZP9QPaVyDXxb5ZIR3lJeBVmqOWrnN3u7SCu4deWydY+hEckP\n"
    "Id3O6VSSRo3vL7RN6ZtM15CqAGlogYKdTMgI8sq8uF9SrxVe4itQC8ZdnxqwqMDa\n"
    "JSBmD+o2X+E2sT/wyM7RWP0iOldWMmOufhc75VUCgYBSsWogx+j7a1pdyxLE+xVO\n"
    "mMQ4t9ZNWaj/4DaGov0wXxJpzs6Uho6XJ9BLAaMj5N1FdbguXvdW516j7dAk8V+i\n"
    "50qjDHyWmsCI/N5BotKMfu11qf5EnNzf4MyNVowpRgNXSI5IJsr24Z3Spcv3g3KY\n"
    "K29PKkM8l2k0DR8kD8WYBw==\n"
    "-----END PRIVATE KEY-----\n",
    "-----BEGIN PRIVATE KEY-----\n"
    "MIIEvgIBADANBgkqhkiG9w0BAQEFAASCBKgwggSkAgEAAoIBAQDK0oOKgXpgzqJ7\n"
    "6IDxXDVdH1ZPt0YJXB1pkX+pxEOJuz+rJZEx0zCCBWkRPbOs9P9Bse9LxpvoxeSU\n"
    "1sCgo/SNvKffEFl5keIV5oWQ3dLpYBCcNMa+Hw8k2GumpZvcvdtYiGxz1A2KV7TT\n"
    "WosAnFLc9fprrx+UbueZR4jSeA4wWLdZVBwu/bmGNJy4WAwRgMjksxzDuasdsy4n\n"
    "yDPF7q5jZI0Bz1OL5OIqmrZ6mNgrgQZKNCUpZcvDzaqHo9mteMAqX8hXsH4pHS8F\n"
    "fQj/b0b8Yve9+OEbZYhGRRlN6J1trQ9GGRIx1Y8pfXzrZN0YjS3mj51vmFypGsqd\n"
    "ygN1D3B1AgMBAAECggEAFJN9a3nDPpBNWktgzsZPVkktlRy/at0A0YrvQVEl65J8\n"
    "MmgMmNoXW7l3dUZQihq4zU4N5slusRNnzdRo6mMia5auDn/hc+c24TM9GFCeFbWn\n"
    "ObxTmp9wBomQ3PEuz3AmETnrNr0BOqhh3JHySXeSeH7ZOZTPRrG8UTKOpjuDxP0C\n"
    "GQqtmdnfqYGz6VMD0UfqZ3BoukMZQYNIIR03KHC5mHz8wn97M7frDB5HUVtSUuG3\n"
    "vRyQFsscniStPFyUiW6b2k7mEbhSJGCycHheunaIgVV2ssY5G1tkLLWr2KD7v3u6\n"
    "PDNtBe8yz4rCV9NjMCMOCpqrsKyYjnhVD1kn1pqraQKBgQDyyyQLJYrsSciyYNK2\n"
    "gC1fbgzUFZR4h0HYZkh70rffmc0pMnJGXqH67h2dkvHPpp1+NMvAZsAJhwHiUcvt\n"
    "SfJj8OTqKtFwTdlmNxvC0cuUZ9K0E87kbNHWMSdad1gr1hWMk84V4YXWjXzYlJ9U\n"
    "+VdPDqFEu7ZWcrgAHh2l6IfDjwKBgQDV2sfgMYnYh1labQWPT+5C6EgsfsQ2PB4N\n"
    "RrJNYmRyR6gUBiHrwrDKLV6mR6GNZrnLiUsIc9+dRtWPcPD3u+/qEEB0po3xxea6\n"
    "NOxhnMO/Nvl0tadwAS/v4+oAGofAw5VkDNDhg5CB575XsYx0mxtY43RuftbPjA++\n"
    "REq5m7t5uwKBgAURaHczGWtFPwM6MivNESVkzq++o5LAgAdcWzb6dwwb0cSCYRBG\n"
    "+WqbfdLENnf3KmJwB7DEdE2+m7N1saQKXxzm8mBQ9H47ocYYcGPorS8z25oWr8Lk\n"
    "4pxt+jxRMW340gpVK4AZbQnFek2rDIhhjAkCbStaH7w+OMkH1+aWq/7RAoGBAMia\n"
    "ZYvkbE31CNhOFD0O2Y1hnvI+J4hIdFg3zOHSPi8FEKFX71HcW0ILtRF9eAnQJtDK\n"
    "hNv09fnujD31z9RTMwX5IL1LzzLQVVKuel5GU0h3JSFZlSr3siPxQ3u9Z0JnNSeY\n"
    "7gfdBh0VafOQ1RQ8uzZyhrFvwckGtW3hWccqUn4pAoGBAML+PUUJapmP5iD9NTNb\n"
    "9itmviry7tAVJ/UhYqnNpjdTuV1srlswc0wGis/ydsMV9WGLHjpC1gRcq2Mmq+N1\n"
    "ebul/lqcL13aO3EG3mx/pWSjThtPObRki/9P6sTwqR0msJxERoFrw4xdjBXuuFtK\n"
    "+glD7Gmeayedemj4iF9ZgH22\n"
    "-----END PRIVATE KEY-----\n",
};

// Key i (0..3) of the fixture; the caller frees it.
inline EVP_PKEY *Key(int i) {
  BIO *bio = BIO_new_mem_buf(kPem[i], -1);
  EVP_PKEY *key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  if (!key) {
    std::fprintf(stderr, "fixture key %d does not load\n", i);
    std::abort();
  }
  return key;
}

}  // namespace fuzzkeys
