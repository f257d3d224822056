/* The floor: what converting a file must cost at the least, whatever the converter. Reads the
 * source in 256 KiB blocks, copies 87 % of each block into an output buffer (about what the
 * benchmark data's CSV is of its input) and writes the buffers out from a second thread, four
 * buffers in turn, as the tool does. The destination is opened as dd opens it (created, or
 * emptied when it exists).
 *
 * Usage: floor SOURCE DESTINATION      (bench/run builds it with cc -O2 -pthread) */
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { blockSize = 256 * 1024, outputSize = blockSize * 87 / 100, slots = 4 };

static char output[slots][outputSize];
static size_t length[slots];
static unsigned long long put, taken; /* buffers handed over, buffers written */
static int done, failed, destination;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t filled = PTHREAD_COND_INITIALIZER, emptied = PTHREAD_COND_INITIALIZER;

static void *Writer(void *unused)
{
    (void)unused;
    pthread_mutex_lock(&lock);
    for (;;)
    {
        while (put == taken && !done)
            pthread_cond_wait(&filled, &lock);
        if (put == taken)
            break;
        const unsigned slot = taken % slots;
        pthread_mutex_unlock(&lock);
        for (size_t at = 0; at < length[slot];)
        {
            const ssize_t wrote = write(destination, output[slot] + at, length[slot] - at);
            if (wrote <= 0)
            {
                failed = 1;
                break;
            }
            at += (size_t)wrote;
        }
        pthread_mutex_lock(&lock);
        ++taken;
        pthread_cond_signal(&emptied);
    }
    pthread_mutex_unlock(&lock);
    return NULL;
}

int main(int argc, char **argv)
{
    if (argc != 3)
    {
        fputs("usage: floor SOURCE DESTINATION\n", stderr);
        return 2;
    }
    const int source = open(argv[1], O_RDONLY);
    destination = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    char *block = malloc(blockSize);
    if (source < 0 || destination < 0 || block == NULL)
    {
        perror("floor");
        return 1;
    }
    pthread_t writer;
    pthread_create(&writer, NULL, Writer, NULL);
    ssize_t got;
    while ((got = read(source, block, blockSize)) > 0)
    {
        pthread_mutex_lock(&lock);
        while (put - taken == slots)
            pthread_cond_wait(&emptied, &lock);
        pthread_mutex_unlock(&lock);
        const unsigned slot = put % slots;
        length[slot] = (size_t)got * 87 / 100;
        memcpy(output[slot], block, length[slot]);
        pthread_mutex_lock(&lock);
        ++put;
        pthread_cond_signal(&filled);
        pthread_mutex_unlock(&lock);
    }
    pthread_mutex_lock(&lock);
    done = 1;
    pthread_cond_signal(&filled);
    pthread_mutex_unlock(&lock);
    pthread_join(writer, NULL);
    if (got < 0 || failed || close(destination) != 0)
    {
        perror("floor");
        return 1;
    }
    return 0;
}
