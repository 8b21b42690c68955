// A stand-in for the kernel's ALSA sequencer (/dev/snd/seq), preloaded into Qtractor by the DAW
// tests alone: Qtractor starts no engine, audio included, unless its MIDI side opens a sequencer
// client, and our machines have no /dev/snd. It answers libasound's open and ioctl calls the way
// the kernel does for a client that nothing else talks to: its ports and queue exist, events
// written to it are taken and dropped, nothing ever arrives. Built by the test tree only, never
// installed.

#include <sound/asequencer.h>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

namespace
{
// The tables have fixed sizes, so nothing is allocated while the lock is held. When they are full,
// a further open fails with EBUSY, and a further port or queue with ENOMEM.
constexpr int maxClients = 4, maxPorts = 32, maxQueues = 4;

// A slot of the queue table that all clients share. When used is false the other fields are
// leftovers, and they are reset when the slot is next handed out.
struct Queue
{
    bool used = false;
    snd_seq_queue_info info {};
    snd_seq_queue_tempo tempo {};
    snd_seq_queue_timer timer {};
};

// One open of /dev/snd/seq: the descriptor libasound holds (one end of a socket pair, so poll
// and fcntl work on it and it never becomes readable) and the client the kernel would make.
struct Client
{
    // A negative fd marks a free slot. The peer end is never read or written but has to stay open:
    // closing it would make fd readable with an end of file, and poll would report it.
    int fd = -1, peer = -1;
    snd_seq_client_info info {};
    // Indexed by port number, and an entry means something only while its portUsed flag is set.
    snd_seq_port_info ports[maxPorts] {};
    bool portUsed[maxPorts] {};
};

// Guards clients and queues. It is not recursive, so code that runs with it held, such as handle,
// must not call the ioctl or close defined below on a sequencer descriptor.
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
Client clients[maxClients];
// The clients' descriptors again, read without the lock: every write in the process asks.
std::atomic<int> sequencerFds[maxClients] { -1, -1, -1, -1 };
// Queues are numbered across all clients. A client may read or change a queue it does not own;
// ownership counts when the owner's descriptor is closed.
Queue queues[maxQueues];
constexpr int firstClientId = 128; // the kernel numbers user clients from 128

// RTLD_NEXT skips this library and finds the definition that would have been used without it; an
// ordinary lookup could return the wrapper itself and recurse without end. The cast is unchecked,
// so Function must match the real signature.
template <typename Function>
Function next (const char* name)
{
    return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
}

// The caller must hold the lock, for the search and for as long as it uses the pointer. Testing
// for fd >= 0 keeps a descriptor of -1 from matching a free slot.
Client* clientOf (int fd)
{
    for (auto& client : clients)
        if (client.fd == fd && fd >= 0)
            return &client;
    return nullptr;
}

// The answer can be out of date as soon as it is given, so ioctl and close look the client up
// again under the lock before they touch its state.
bool isSequencerFd (int fd)
{
    for (const auto& open : sequencerFds)
        if (fd >= 0 && open.load() == fd)
            return true;
    return false;
}

bool isSequencer (const char* path) { return path != nullptr && strcmp (path, "/dev/snd/seq") == 0; }

int openSequencer (int flags)
{
    int pair[2];
    // Close-on-exec is asked for in the same call that creates the pair, so no program started by
    // another thread in between can inherit the descriptors.
    if (socketpair (AF_UNIX, SOCK_STREAM | ((flags & O_CLOEXEC) != 0 ? SOCK_CLOEXEC : 0), 0, pair) != 0)
        return -1;
    // Only the end that libasound holds needs the flag, since nothing here reads from or writes to
    // the peer.
    if ((flags & O_NONBLOCK) != 0)
        fcntl (pair[0], F_SETFL, O_NONBLOCK);

    pthread_mutex_lock (&lock);
    for (int i = 0; i < maxClients; ++i)
    {
        if (clients[i].fd < 0)
        {
            clients[i] = Client {};
            clients[i].fd = pair[0];
            clients[i].peer = pair[1];
            // Slot 0 becomes client 128 and slot 3 client 131, so an id is unique among the open
            // clients but is used again after a close.
            clients[i].info.client = firstClientId + i;
            clients[i].info.type = USER_CLIENT;
            clients[i].info.pid = getpid();
            clients[i].info.card = -1;
            // Stored once the slot is filled in and with the lock still held. From here on write,
            // ioctl and close treat this number as a sequencer.
            sequencerFds[i].store (pair[0]);
            pthread_mutex_unlock (&lock);
            return pair[0];
        }
    }
    // The table is full. Neither end was entered in sequencerFds, so the wrapped close passes both
    // on to the real one. errno is set last because those calls could change it.
    pthread_mutex_unlock (&lock);
    close (pair[0]);
    close (pair[1]);
    errno = EBUSY;
    return -1;
}

// Answers one request with the lock held by the caller. As in the kernel, failure is a negative
// error number; ioctl turns that into -1 and errno. Results are written into the structure behind
// arg.
int handle (Client& client, unsigned long request, void* arg)
{
    const int id = client.info.client;
    // Compares the command number alone, leaving out the direction and size that are also encoded
    // in a request. The type letter has been checked by ioctl.
    switch (_IOC_NR (request))
    {
        case _IOC_NR (SNDRV_SEQ_IOCTL_PVERSION):
            *static_cast<int*> (arg) = SNDRV_SEQ_VERSION;
            return 0;
        case _IOC_NR (SNDRV_SEQ_IOCTL_CLIENT_ID):
            *static_cast<int*> (arg) = id;
            return 0;
        case _IOC_NR (SNDRV_SEQ_IOCTL_SYSTEM_INFO):
        {
            auto& info = *static_cast<snd_seq_system_info*> (arg);
            info.queues = maxQueues;
            // An upper bound, not a count: 128 + 4 gives 132, one above the highest id that can be
            // handed out.
            info.clients = firstClientId + maxClients;
            info.ports = maxPorts;
            info.channels = 256;
            info.cur_clients = 1;
            info.cur_queues = 0;
            for (const auto& queue : queues)
                info.cur_queues += queue.used ? 1 : 0;
            return 0;
        }
        // Accepted without effect, and arg is not touched. A subscription is not recorded, so the
        // queries at the end still find none.
        case _IOC_NR (SNDRV_SEQ_IOCTL_RUNNING_MODE):
        case _IOC_NR (SNDRV_SEQ_IOCTL_USER_PVERSION):
        case _IOC_NR (SNDRV_SEQ_IOCTL_SUBSCRIBE_PORT):
        case _IOC_NR (SNDRV_SEQ_IOCTL_UNSUBSCRIBE_PORT):
        case _IOC_NR (SNDRV_SEQ_IOCTL_SET_QUEUE_CLIENT):
        case _IOC_NR (SNDRV_SEQ_IOCTL_SET_CLIENT_POOL):
        case _IOC_NR (SNDRV_SEQ_IOCTL_REMOVE_EVENTS):
            return 0;

        case _IOC_NR (SNDRV_SEQ_IOCTL_GET_CLIENT_INFO):
        {
            auto& info = *static_cast<snd_seq_client_info*> (arg);
            // Clients do not see each other: asking about an id other than one's own is answered
            // as if it did not exist.
            if (info.client != id)
                return -ENOENT;
            info = client.info;
            // Counted afresh for each request, because creating and deleting ports does not update
            // the stored info.
            info.num_ports = 0;
            for (bool used : client.portUsed)
                info.num_ports += used ? 1 : 0;
            return 0;
        }
        case _IOC_NR (SNDRV_SEQ_IOCTL_SET_CLIENT_INFO):
        {
            const auto& info = *static_cast<const snd_seq_client_info*> (arg);
            // Of the fields sent, only the name and the filter are taken over. The id, type and
            // pid set at open stay as they are, so a caller cannot rename itself to another client
            // number.
            memcpy (client.info.name, info.name, sizeof (info.name));
            client.info.filter = info.filter;
            return 0;
        }

        case _IOC_NR (SNDRV_SEQ_IOCTL_CREATE_PORT):
        {
            auto& info = *static_cast<snd_seq_port_info*> (arg);
            // A requested number is where the search starts, otherwise 0. With ports 3 and 4
            // taken, a request for 3 gets 5; a request for 40 skips the loop and fails, since the
            // table ends at 31.
            int port = (info.flags & SNDRV_SEQ_PORT_FLG_GIVEN_PORT) != 0 ? info.addr.port : 0;
            while (port < maxPorts && client.portUsed[port])
                ++port;
            if (port >= maxPorts)
                return -ENOMEM;
            // The address is filled in before the copy, so the caller's structure and the stored
            // one both carry the number that was assigned.
            info.addr.client = (unsigned char) id;
            info.addr.port = (unsigned char) port;
            client.ports[port] = info;
            client.portUsed[port] = true;
            return 0;
        }
        case _IOC_NR (SNDRV_SEQ_IOCTL_DELETE_PORT):
        case _IOC_NR (SNDRV_SEQ_IOCTL_GET_PORT_INFO):
        case _IOC_NR (SNDRV_SEQ_IOCTL_SET_PORT_INFO):
        {
            // The three requests share one check: the address must name this client and a port
            // that is in use. Deleting only clears the flag; the old entry stays until a new port
            // overwrites it.
            auto& info = *static_cast<snd_seq_port_info*> (arg);
            const int port = info.addr.port;
            if (info.addr.client != id || port >= maxPorts || ! client.portUsed[port])
                return -ENOENT;
            if (_IOC_NR (request) == _IOC_NR (SNDRV_SEQ_IOCTL_DELETE_PORT))
                client.portUsed[port] = false;
            else if (_IOC_NR (request) == _IOC_NR (SNDRV_SEQ_IOCTL_GET_PORT_INFO))
                info = client.ports[port];
            else
                client.ports[port] = info;
            return 0;
        }

        case _IOC_NR (SNDRV_SEQ_IOCTL_CREATE_QUEUE):
        {
            auto& info = *static_cast<snd_seq_queue_info*> (arg);
            // Takes the lowest free number, so a deleted queue's number is handed out again. The
            // owner is always the calling client, whatever the structure said.
            for (int q = 0; q < maxQueues; ++q)
            {
                if (! queues[q].used)
                {
                    queues[q] = Queue {};
                    queues[q].used = true;
                    info.queue = q;
                    info.owner = id;
                    queues[q].info = info;
                    queues[q].tempo.queue = q;
                    // Microseconds per quarter note: 60,000,000 / 500,000 is 120 beats per minute,
                    // at 96 ticks a beat. Equal skew value and base mean a speed ratio of 1.
                    queues[q].tempo.tempo = 500000;
                    queues[q].tempo.ppq = 96;
                    queues[q].tempo.skew_value = queues[q].tempo.skew_base = 0x10000;
                    queues[q].timer.queue = q;
                    return 0;
                }
            }
            return -ENOMEM;
        }
        case _IOC_NR (SNDRV_SEQ_IOCTL_DELETE_QUEUE):
        case _IOC_NR (SNDRV_SEQ_IOCTL_GET_QUEUE_INFO):
        case _IOC_NR (SNDRV_SEQ_IOCTL_SET_QUEUE_INFO):
        case _IOC_NR (SNDRV_SEQ_IOCTL_GET_QUEUE_STATUS):
        case _IOC_NR (SNDRV_SEQ_IOCTL_GET_QUEUE_TEMPO):
        case _IOC_NR (SNDRV_SEQ_IOCTL_SET_QUEUE_TEMPO):
        case _IOC_NR (SNDRV_SEQ_IOCTL_GET_QUEUE_TIMER):
        case _IOC_NR (SNDRV_SEQ_IOCTL_SET_QUEUE_TIMER):
        case _IOC_NR (SNDRV_SEQ_IOCTL_GET_QUEUE_CLIENT):
        {
            // Every one of these structures starts with the queue's number.
            const int q = *static_cast<const int*> (arg);
            // Has to come before the table is indexed: -1 and 4 lie outside it, and a deleted
            // queue is refused like one that never existed.
            if (q < 0 || q >= maxQueues || ! queues[q].used)
                return -EINVAL;
            auto& queue = queues[q];
            switch (_IOC_NR (request))
            {
                case _IOC_NR (SNDRV_SEQ_IOCTL_DELETE_QUEUE): queue.used = false; break;
                case _IOC_NR (SNDRV_SEQ_IOCTL_GET_QUEUE_INFO): *static_cast<snd_seq_queue_info*> (arg) = queue.info; break;
                case _IOC_NR (SNDRV_SEQ_IOCTL_SET_QUEUE_INFO):
                    // Only the name can be changed. The whole record is then copied back, so the
                    // caller sees the number and owner that are really in force.
                    memcpy (queue.info.name, static_cast<snd_seq_queue_info*> (arg)->name, sizeof (queue.info.name));
                    *static_cast<snd_seq_queue_info*> (arg) = queue.info;
                    break;
                case _IOC_NR (SNDRV_SEQ_IOCTL_GET_QUEUE_STATUS):
                {
                    auto& status = *static_cast<snd_seq_queue_status*> (arg);
                    // Clears the queue number along with the rest, so it is put back from q
                    // afterwards. Time, event count and running state stay zero, even after the
                    // queue has been started, because written events are dropped.
                    memset (&status, 0, sizeof (status));
                    status.queue = q;
                    break;
                }
                case _IOC_NR (SNDRV_SEQ_IOCTL_GET_QUEUE_TEMPO): *static_cast<snd_seq_queue_tempo*> (arg) = queue.tempo; break;
                // The structure is stored whole. Its queue field cannot disagree with the slot,
                // since q was read from that very field.
                case _IOC_NR (SNDRV_SEQ_IOCTL_SET_QUEUE_TEMPO): queue.tempo = *static_cast<snd_seq_queue_tempo*> (arg); break;
                case _IOC_NR (SNDRV_SEQ_IOCTL_GET_QUEUE_TIMER): *static_cast<snd_seq_queue_timer*> (arg) = queue.timer; break;
                case _IOC_NR (SNDRV_SEQ_IOCTL_SET_QUEUE_TIMER): queue.timer = *static_cast<snd_seq_queue_timer*> (arg); break;
                case _IOC_NR (SNDRV_SEQ_IOCTL_GET_QUEUE_CLIENT):
                {
                    auto& used = *static_cast<snd_seq_queue_client*> (arg);
                    // The answer is 1 only if the structure names the calling client itself, and
                    // it does not depend on earlier SET_QUEUE_CLIENT requests.
                    used.used = used.client == id ? 1 : 0;
                    break;
                }
            }
            return 0;
        }

        case _IOC_NR (SNDRV_SEQ_IOCTL_GET_CLIENT_POOL):
        {
            auto& pool = *static_cast<snd_seq_client_pool*> (arg);
            // Free space equals the pool size because events are never held, so the client sees an
            // output pool that does not fill up.
            pool.output_pool = pool.output_free = 500;
            pool.input_pool = pool.input_free = 1000;
            pool.output_room = 250;
            return 0;
        }

        // No other client, port, subscription or named queue exists.
        case _IOC_NR (SNDRV_SEQ_IOCTL_QUERY_NEXT_CLIENT):
        case _IOC_NR (SNDRV_SEQ_IOCTL_QUERY_NEXT_PORT):
        case _IOC_NR (SNDRV_SEQ_IOCTL_QUERY_SUBS):
        case _IOC_NR (SNDRV_SEQ_IOCTL_GET_SUBSCRIPTION):
        case _IOC_NR (SNDRV_SEQ_IOCTL_GET_NAMED_QUEUE):
            return -ENOENT;
    }

    return -ENOTTY; // said in Qtractor's log, so a Qtractor that needs more shows it
}
} // namespace

extern "C"
{
__attribute__ ((visibility ("default"))) int open (const char* path, int flags, ...)
{
    if (isSequencer (path))
        return openSequencer (flags);
    va_list args;
    va_start (args, flags);
    // The mode argument is present only when a file may be created, and reading it otherwise is
    // undefined. O_TMPFILE shares a bit with O_DIRECTORY, so all of its bits are compared; a plain
    // test for non-zero would also match an ordinary directory open.
    const mode_t mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg (args, mode_t) : 0;
    va_end (args);
    // Looked up at the first call that needs it and kept; initialisation of a local static is
    // thread-safe, so concurrent first calls are fine.
    static const auto real = next<int (*) (const char*, int, ...)> ("open");
    return real (path, flags, mode);
}

__attribute__ ((visibility ("default"))) int open64 (const char* path, int flags, ...)
{
    if (isSequencer (path))
        return openSequencer (flags);
    va_list args;
    va_start (args, flags);
    const mode_t mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg (args, mode_t) : 0;
    va_end (args);
    static const auto real = next<int (*) (const char*, int, ...)> ("open64");
    return real (path, flags, mode);
}

// What open becomes in a program built with _FORTIFY_SOURCE (libasound, Debian's build).
__attribute__ ((visibility ("default"))) int __open_2 (const char* path, int flags)
{
    if (isSequencer (path))
        return openSequencer (flags);
    static const auto real = next<int (*) (const char*, int)> ("__open_2");
    return real (path, flags);
}

// Like __open_2, this takes no mode, because the fortified forms are used for calls that pass
// none.
__attribute__ ((visibility ("default"))) int __open64_2 (const char* path, int flags)
{
    if (isSequencer (path))
        return openSequencer (flags);
    static const auto real = next<int (*) (const char*, int)> ("__open64_2");
    return real (path, flags);
}

__attribute__ ((visibility ("default"))) int ioctl (int fd, unsigned long request, ...)
{
    va_list args;
    va_start (args, request);
    // Read as a pointer whatever the request takes, then handed on unchanged for descriptors that
    // belong to others.
    void* arg = va_arg (args, void*);
    va_end (args);

    static const auto real = next<int (*) (int, unsigned long, ...)> ("ioctl");
    // Settled without the lock, so ioctls on sound cards, terminals and sockets do not wait for
    // one another here.
    if (! isSequencerFd (fd))
        return real (fd, request, arg);

    pthread_mutex_lock (&lock);
    // Another thread may have closed the descriptor since the test above, hence the second lookup.
    // Requests of another type, such as those for sockets, fall through to the real call on the
    // socket pair.
    if (Client* client = clientOf (fd); client != nullptr && _IOC_TYPE (request) == 'S')
    {
        const int result = handle (*client, request, arg);
        pthread_mutex_unlock (&lock);
        if (result == -ENOTTY)
            fprintf (stderr, "ALSA sequencer stand-in: ioctl 0x%lx not handled\n", request);
        // Comes after the message, since printing could overwrite errno.
        if (result < 0)
        {
            errno = -result;
            return -1;
        }
        return result;
    }
    pthread_mutex_unlock (&lock);
    return real (fd, request, arg);
}

// Events written to the sequencer go nowhere, as they would with no one subscribed.
__attribute__ ((visibility ("default"))) ssize_t write (int fd, const void* data, size_t size)
{
    // Reports the whole buffer as taken, so the caller does not retry. Passing it on would fill
    // the socket, whose other end nobody reads, until writes blocked or failed.
    if (isSequencerFd (fd))
        return (ssize_t) size;
    static const auto real = next<ssize_t (*) (int, const void*, size_t)> ("write");
    return real (fd, data, size);
}

__attribute__ ((visibility ("default"))) int close (int fd)
{
    static const auto real = next<int (*) (int)> ("close");
    if (! isSequencerFd (fd))
        return real (fd);

    pthread_mutex_lock (&lock);
    if (Client* client = clientOf (fd))
    {
        real (client->peer);
        // The pointer difference is the slot's index, the same in both tables. The number has to
        // be removed before the real close below: once closed, it may be given to another file,
        // whose writes would then be dropped.
        sequencerFds[client - clients].store (-1);
        // The owner's queues go with it, as no other client is left to delete them. This must
        // happen before the slot is reset, which wipes the client id being compared.
        for (auto& queue : queues)
            if (queue.used && queue.info.owner == client->info.client)
                queue.used = false;
        *client = Client {};
    }
    pthread_mutex_unlock (&lock);
    return real (fd);
}
}
