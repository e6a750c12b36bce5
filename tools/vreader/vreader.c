/* A one-slot virtual smart card reader for pcscd, used by the tests and the demo.
 *
 * Each reader is one reader.conf entry whose DEVICENAME is a folder (pcscd wants it to exist);
 * the control file "atr" in that folder holds the card:
 *   missing or empty file  no card in the reader
 *   "mute"                 a card that does not answer to reset
 *   hex digits             a card whose ATR is those bytes (e.g. 3B8F8001...)
 * pcscd polls the presence, so writing the file inserts or removes the card. The card answers
 * every APDU with 6D00 (instruction not supported): the programs that use it only read the ATR.
 */
#include <ctype.h>
#include <ifdhandler.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#define MAX_READERS 16

static struct {
    int used;
    DWORD lun;
    char path[512];
} readers[MAX_READERS];
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

static const char* PathOf(DWORD lun) {
    const char* path = NULL;
    pthread_mutex_lock(&lock);
    for (int i = 0; i < MAX_READERS; ++i) {
        if (readers[i].used && readers[i].lun == lun) {
            path = readers[i].path;
        }
    }
    pthread_mutex_unlock(&lock);
    return path;
}

/* 1 card with ATR in atr/len, 0 no card, -1 mute card. */
static int ReadCard(DWORD lun, unsigned char* atr, DWORD* len) {
    const char* path = PathOf(lun);
    char text[256] = "";
    FILE* f = path ? fopen(path, "r") : NULL;
    if (f == NULL) {
        return 0;
    }
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[n] = '\0';
    char digits[256];
    size_t d = 0;
    for (size_t i = 0; i < n && d < sizeof digits - 1; ++i) {
        if (!isspace((unsigned char)text[i])) {
            digits[d++] = text[i];
        }
    }
    digits[d] = '\0';
    if (d == 0) {
        return 0;
    }
    if (strcmp(digits, "mute") == 0 || d % 2 != 0 || d / 2 > MAX_ATR_SIZE) {
        return -1;
    }
    for (size_t i = 0; i < d / 2; ++i) {
        unsigned int byte = 0;
        if (sscanf(digits + 2 * i, "%2x", &byte) != 1) {
            return -1;
        }
        atr[i] = (unsigned char)byte;
    }
    *len = (DWORD)(d / 2);
    return 1;
}

RESPONSECODE IFDHCreateChannelByName(DWORD Lun, LPSTR DeviceName) {
    RESPONSECODE rc = IFD_COMMUNICATION_ERROR;
    pthread_mutex_lock(&lock);
    for (int i = 0; i < MAX_READERS; ++i) {
        if (!readers[i].used) {
            readers[i].used = 1;
            readers[i].lun = Lun;
            snprintf(readers[i].path, sizeof readers[i].path, "%s/atr", DeviceName);
            rc = IFD_SUCCESS;
            break;
        }
    }
    pthread_mutex_unlock(&lock);
    return rc;
}

RESPONSECODE IFDHCreateChannel(DWORD Lun, DWORD Channel) {
    (void)Lun;
    (void)Channel;
    return IFD_COMMUNICATION_ERROR; /* a control file name is required */
}

RESPONSECODE IFDHCloseChannel(DWORD Lun) {
    pthread_mutex_lock(&lock);
    for (int i = 0; i < MAX_READERS; ++i) {
        if (readers[i].used && readers[i].lun == Lun) {
            readers[i].used = 0;
        }
    }
    pthread_mutex_unlock(&lock);
    return IFD_SUCCESS;
}

RESPONSECODE IFDHGetCapabilities(DWORD Lun, DWORD Tag, PDWORD Length, PUCHAR Value) {
    switch (Tag) {
        case TAG_IFD_ATR: {
            unsigned char atr[MAX_ATR_SIZE];
            DWORD len = 0;
            if (ReadCard(Lun, atr, &len) != 1 || *Length < len) {
                *Length = 0;
                return IFD_SUCCESS;
            }
            memcpy(Value, atr, len);
            *Length = len;
            return IFD_SUCCESS;
        }
        case TAG_IFD_SLOTS_NUMBER:
        case TAG_IFD_SIMULTANEOUS_ACCESS:
            if (*Length < 1) {
                return IFD_ERROR_TAG;
            }
            Value[0] = Tag == TAG_IFD_SLOTS_NUMBER ? 1 : MAX_READERS;
            *Length = 1;
            return IFD_SUCCESS;
        case TAG_IFD_THREAD_SAFE:
        case TAG_IFD_SLOT_THREAD_SAFE:
            if (*Length < 1) {
                return IFD_ERROR_TAG;
            }
            Value[0] = 0;
            *Length = 1;
            return IFD_SUCCESS;
        default:
            return IFD_ERROR_TAG;
    }
}

RESPONSECODE IFDHSetCapabilities(DWORD Lun, DWORD Tag, DWORD Length, PUCHAR Value) {
    (void)Lun;
    (void)Tag;
    (void)Length;
    (void)Value;
    return IFD_NOT_SUPPORTED;
}

RESPONSECODE IFDHSetProtocolParameters(DWORD Lun, DWORD Protocol, UCHAR Flags, UCHAR PTS1,
                                       UCHAR PTS2, UCHAR PTS3) {
    (void)Lun;
    (void)Protocol;
    (void)Flags;
    (void)PTS1;
    (void)PTS2;
    (void)PTS3;
    return IFD_SUCCESS;
}

RESPONSECODE IFDHPowerICC(DWORD Lun, DWORD Action, PUCHAR Atr, PDWORD AtrLength) {
    unsigned char atr[MAX_ATR_SIZE];
    DWORD len = 0;
    const int card = ReadCard(Lun, atr, &len);
    if (Action == IFD_POWER_DOWN) {
        *AtrLength = 0;
        return IFD_SUCCESS;
    }
    if (card == 0) {
        *AtrLength = 0;
        return IFD_ICC_NOT_PRESENT;
    }
    if (card < 0 || *AtrLength < len) {
        *AtrLength = 0;
        return IFD_COMMUNICATION_ERROR;
    }
    memcpy(Atr, atr, len);
    *AtrLength = len;
    return IFD_SUCCESS;
}

RESPONSECODE IFDHTransmitToICC(DWORD Lun, SCARD_IO_HEADER SendPci, PUCHAR TxBuffer, DWORD TxLength,
                               PUCHAR RxBuffer, PDWORD RxLength, PSCARD_IO_HEADER RecvPci) {
    (void)SendPci;
    (void)TxBuffer;
    (void)TxLength;
    (void)RecvPci;
    unsigned char atr[MAX_ATR_SIZE];
    DWORD len = 0;
    if (ReadCard(Lun, atr, &len) != 1) {
        *RxLength = 0;
        return IFD_ICC_NOT_PRESENT;
    }
    if (*RxLength < 2) {
        return IFD_COMMUNICATION_ERROR;
    }
    RxBuffer[0] = 0x6D;
    RxBuffer[1] = 0x00;
    *RxLength = 2;
    return IFD_SUCCESS;
}

RESPONSECODE IFDHControl(DWORD Lun, DWORD dwControlCode, PUCHAR TxBuffer, DWORD TxLength,
                         PUCHAR RxBuffer, DWORD RxLength, LPDWORD pdwBytesReturned) {
    (void)Lun;
    (void)dwControlCode;
    (void)TxBuffer;
    (void)TxLength;
    (void)RxBuffer;
    (void)RxLength;
    *pdwBytesReturned = 0;
    return IFD_NOT_SUPPORTED;
}

RESPONSECODE IFDHICCPresence(DWORD Lun) {
    unsigned char atr[MAX_ATR_SIZE];
    DWORD len = 0;
    return ReadCard(Lun, atr, &len) != 0 ? IFD_ICC_PRESENT : IFD_ICC_NOT_PRESENT;
}
