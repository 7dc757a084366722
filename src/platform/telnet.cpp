// libtelnet does the option state machine (RFC 1143, so a repeated request
// is not answered again); in front of it a small scanner cuts overlong
// subnegotiations, which libtelnet would otherwise abandon half-way and hand
// the rest over as data, and hands libtelnet whole commands only.
//
// Of the subnegotiations only the terminal type's reaches libtelnet: it acts
// on others we never agreed to (a COMPRESS2 marker turns on inflating the
// stream, so the data after it is lost), and one whose option byte is IAC
// makes it give the rest of the subnegotiation out as data.
#include "platform/telnet.h"

#include <libtelnet.h>

namespace {

const telnet_telopt_t TN_OPTIONS[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_NAWS, TELNET_WILL, TELNET_DONT},
    {-1, 0, 0},
};

enum class Scan { Data, Iac, Opt, Sb, SbIac };

// Subnegotiations that mean something to us (see above).
bool sb_wanted(const std::string &sb)
{
    return sb.size() > 2 && uint8_t(sb[2]) == TELNET_TELOPT_TTYPE;
}

}  // namespace

struct Telnet {
    telnet_t *tn = nullptr;
    std::string *data = nullptr;  // where the current call's output goes
    std::string *out = nullptr;
    bool bin_out = false, bin_in = false;
    bool last_cr = false;         // the previous data byte from the server was CR
    Scan scan = Scan::Data;
    uint8_t verb = 0;             // WILL, WONT, DO or DONT waiting for its option
    std::string sb;               // the subnegotiation being collected
    size_t sb_len = 0;
};

namespace {

void tn_event(telnet_t *tn, telnet_event_t *ev, void *user)
{
    Telnet *t = static_cast<Telnet *>(user);
    switch (ev->type) {
    case TELNET_EV_DATA:
        for (size_t i = 0; i < ev->data.size; i++) {
            uint8_t c = uint8_t(ev->data.buffer[i]);
            if (!t->bin_in && t->last_cr && c == 0) {
                t->last_cr = false;
                continue;
            }
            t->last_cr = c == '\r';
            t->data->push_back(char(c));
        }
        break;
    case TELNET_EV_SEND:
        // Whole: the bound on replies is kept where requests come in (tn_feed),
        // since one reply can come in several pieces.
        t->out->append(ev->data.buffer, ev->data.size);
        break;
    case TELNET_EV_DO:
        if (ev->neg.telopt == TELNET_TELOPT_BINARY)
            t->bin_out = true;
        if (ev->neg.telopt == TELNET_TELOPT_NAWS) {
            static const char size[4] = {0, 80, 0, 24};
            telnet_subnegotiation(tn, TELNET_TELOPT_NAWS, size, sizeof size);
        }
        break;
    case TELNET_EV_DONT:
        if (ev->neg.telopt == TELNET_TELOPT_BINARY)
            t->bin_out = false;
        break;
    case TELNET_EV_WILL:
        if (ev->neg.telopt == TELNET_TELOPT_BINARY)
            t->bin_in = true;
        break;
    case TELNET_EV_WONT:
        if (ev->neg.telopt == TELNET_TELOPT_BINARY)
            t->bin_in = false;
        break;
    case TELNET_EV_TTYPE:
        if (ev->ttype.cmd == TELNET_TTYPE_SEND)
            telnet_ttype_is(tn, "ANSI");
        break;
    default:
        break;  // other commands, errors and warnings: nothing to show
    }
}

// Pass bytes to libtelnet. A subnegotiation is collected here and handed
// over whole when it ends, cut to TN_SB_MAX bytes of content. Requests that
// may be answered (negotiation, subnegotiation) go over one at a time, and
// are dropped while the replies already queued pass TN_OUT_MAX: a server
// that floods us with requests and reads nothing does not grow our memory,
// and what we do send is never a reply cut short.
void tn_feed(Telnet *t, const uint8_t *p, size_t n)
{
    std::string feed;
    auto flush = [&] {
        if (!feed.empty())
            telnet_recv(t->tn, feed.data(), feed.size());
        feed.clear();
    };
    auto room = [&] {
        flush();
        return t->out->size() < TN_OUT_MAX;
    };
    // A command byte after IAC (outside a subnegotiation or ending one).
    auto command = [&](uint8_t c) {
        if (c == TELNET_SB) {
            t->scan = Scan::Sb;
            t->sb.assign("\xFF\xFA", 2);
            t->sb_len = 0;
            return;
        }
        if (c >= TELNET_WILL && c <= TELNET_DONT) {
            t->verb = c;
            t->scan = Scan::Opt;
            return;
        }
        feed.push_back(char(TELNET_IAC));
        feed.push_back(char(c));
        t->scan = Scan::Data;
    };
    for (size_t i = 0; i < n; i++) {
        uint8_t c = p[i];
        switch (t->scan) {
        case Scan::Data:
            if (c == TELNET_IAC)
                t->scan = Scan::Iac;
            else
                feed.push_back(char(c));
            break;
        case Scan::Iac:
            command(c);
            break;
        case Scan::Opt:
            if (room()) {
                feed.push_back(char(TELNET_IAC));
                feed.push_back(char(t->verb));
                feed.push_back(char(c));
            }
            t->scan = Scan::Data;
            break;
        case Scan::Sb:
            if (c == TELNET_IAC) {
                t->scan = Scan::SbIac;
            } else if (t->sb_len < TN_SB_MAX) {
                t->sb.push_back(char(c));
                t->sb_len++;
            }
            break;
        case Scan::SbIac:
            if (c == TELNET_IAC) {
                if (t->sb_len < TN_SB_MAX) {
                    t->sb.append("\xFF\xFF", 2);
                    t->sb_len++;
                }
                t->scan = Scan::Sb;
                break;
            }
            // SE ends it; any other command ends it too, and is kept (a new
            // subnegotiation too: handed on raw, libtelnet would take the data
            // after it for its content).
            if (sb_wanted(t->sb) && room()) {
                feed += t->sb;
                feed.append("\xFF\xF0", 2);
            }
            t->sb.clear();
            if (c == TELNET_SE)
                t->scan = Scan::Data;
            else
                command(c);
            break;
        }
    }
    flush();
}

}  // namespace

Telnet *tn_new()
{
    Telnet *t = new Telnet;
    t->tn = telnet_init(TN_OPTIONS, tn_event, 0, t);
    if (!t->tn) {
        delete t;
        return nullptr;
    }
    return t;
}

Telnet *tn_adopt(bool bin_out, bool bin_in)
{
    Telnet *t = tn_new();
    if (t) {
        t->bin_out = bin_out;
        t->bin_in = bin_in;
    }
    return t;
}

void tn_free(Telnet *t)
{
    if (!t)
        return;
    telnet_free(t->tn);
    delete t;
}

void tn_start(Telnet *t, std::string &out)
{
    std::string data;
    t->data = &data;
    t->out = &out;
    telnet_negotiate(t->tn, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(t->tn, TELNET_DO, TELNET_TELOPT_BINARY);
    telnet_negotiate(t->tn, TELNET_DO, TELNET_TELOPT_SGA);
    telnet_negotiate(t->tn, TELNET_WILL, TELNET_TELOPT_TTYPE);
    telnet_negotiate(t->tn, TELNET_WILL, TELNET_TELOPT_NAWS);
}

void tn_recv(Telnet *t, const uint8_t *bytes, size_t n, std::string &data, std::string &out)
{
    t->data = &data;
    t->out = &out;
    tn_feed(t, bytes, n);
}

void tn_send(Telnet *t, uint8_t b, std::string &out)
{
    std::string data;
    t->data = &data;
    t->out = &out;
    if (b == TELNET_IAC) {
        out.append("\xFF\xFF", 2);
    } else if (b == '\r' && !t->bin_out) {
        out.append("\r\0", 2);
    } else {
        out.push_back(char(b));
    }
}

bool tn_binary_out(const Telnet *t) { return t->bin_out; }
bool tn_binary_in(const Telnet *t) { return t->bin_in; }
