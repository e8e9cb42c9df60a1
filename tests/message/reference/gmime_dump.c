/* Test-only reference: parses a message file with GMime and prints the dump
 * the corpus test compares with the library's view of the same file:
 *   M PATH             a message (the top one is "1"); its fields follow
 *   H NAME: VALUE      message fields (last occurrence, unfolded, runs of
 *                      blanks made one, encoded words decoded)
 *   P PATH TYPE NAME SIZE HASH   one line per part, depth first
 *   C NAME: VALUE      the part's content fields (Content-Type as RFC 2046
 *                      defaults it when absent)
 * SIZE and HASH (FNV-1a 64) cover the decoded bytes of leaf parts; containers
 * print "-". Usage: gmime_dump FILE */
#include <gmime/gmime.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Parses one message and prints it as lines of text by walking its MIME tree depth first. main()
   prints the top message's fields and hands its body to dump_part(), which recurses into
   multiparts and embedded messages and decodes and hashes leaf parts. Fields are looked up through
   NULL-terminated name tables, so their order in the dump follows the table and not the message.
   The output is compared as text, so table order, placeholders and spacing are all part of the
   format. */
static const char* const kFields[] = {"From",        "To",           "CC",         "BCC",
                                      "Subject",     "Date",         "Message-ID", "In-Reply-To",
                                      "References",  "Reply-To",     "Sender",     "Keywords",
                                      "Comments",    "X-Mailer",     "X-Priority", "Received",
                                      "Return-Path", "MIME-Version", NULL};
/* Content-Type has to stay first, because dump_fields() applies its default to the first entry of
   a table only. */
static const char* const kContentFields[] = {"Content-Type",        "Content-Transfer-Encoding",
                                             "Content-Disposition", "Content-Description",
                                             "Content-ID",          NULL};

/* Unfolds and collapses blanks the way the library stores a value. */
static char* normalise(const char* raw)
{
    size_t n = strlen(raw);
    /* Characters are only dropped or replaced one for one, so the result never outgrows the input
       plus its terminator. */
    char* out = g_malloc(n + 1);
    size_t o = 0;
    for (size_t i = 0; i < n; ++i)
    {
        char c = raw[i];
        /* Only the line break itself goes. The blank that starts the continuation line is kept, so
           "a\r\n\tb" becomes "a b". */
        if (c == '\r' || c == '\n')
            continue;
        if (c == ' ' || c == '\t')
        {
            /* The o == 0 case drops leading blanks, such as the one after the colon. */
            if (o == 0 || out[o - 1] == ' ')
                continue;
            c = ' ';
        }
        out[o++] = c;
    }
    while (o > 0 && out[o - 1] == ' ')
        --o;
    out[o] = 0;
    /* Decoding comes after the blanks are collapsed, so blanks that were inside an encoded word
       survive. The decoded string is a new allocation which the caller frees. */
    char* decoded = g_mime_utils_header_decode_text(NULL, out);
    g_free(out);
    return decoded;
}

static void dump_fields(GMimeObject* obj, const char* const* fields, char tag,
                        const char* default_type)
{
    GMimeHeaderList* list = g_mime_object_get_header_list(obj);
    int count = g_mime_header_list_get_count(list);
    for (const char* const* f = fields; *f; ++f)
    {
        const char* last = NULL;
        for (int i = 0; i < count; ++i)
        {
            GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
            /* The loop doesn't stop at a match, so a later occurrence replaces an earlier one. The
               raw value still belongs to the header list and must not be freed here. */
            if (g_ascii_strcasecmp(g_mime_header_get_name(h), *f) == 0)
                last = g_mime_header_get_raw_value(h);
        }
        /* The default replaces an absent field, not an empty one: an empty value is non-NULL here
           and is dropped by the check before printing. */
        if (!last && default_type && f == fields)
            last = default_type;
        if (!last)
            continue;
        char* v = normalise(last);
        /* The name is printed in the table's spelling, so a "Cc:" field appears as "CC". */
        if (*v)
            printf("%c %s: %s\n", tag, *f, v);
        g_free(v);
    }
}

static void dump_headers(GMimeObject* obj)
{
    dump_fields(obj, kFields, 'H', NULL);
}

static void print_type(GMimeObject* obj)
{
    GMimeContentType* ct = g_mime_object_get_content_type(obj);
    char* t = g_strdup_printf("%s/%s", g_mime_content_type_get_media_type(ct),
                              g_mime_content_type_get_media_subtype(ct));
    /* MIME types are case-insensitive, so they are lowered to make the comparison independent of
       the sender's spelling. */
    char* lower = g_ascii_strdown(t, -1);
    printf(" %s", lower);
    g_free(lower);
    g_free(t);
}

static void dump_part(GMimeObject* obj, const char* path, int in_digest)
{
    /* Parts directly inside a multipart/digest default to message/rfc822 instead of plain text.
       This affects the C line only; the type on the P line comes from GMime. */
    const char* default_type = in_digest ? "message/rfc822" : "text/plain; charset=us-ascii";
    printf("P %s", path);
    print_type(obj);
    if (GMIME_IS_MULTIPART(obj))
    {
        /* The three dashes stand for name, size and hash, so a container's line has as many
           columns as a leaf's. */
        printf(" - - -\n");
        dump_fields(obj, kContentFields, 'C', default_type);
        GMimeMultipart* mp = GMIME_MULTIPART(obj);
        GMimeContentType* ct = g_mime_object_get_content_type(obj);
        int digest = g_ascii_strcasecmp(g_mime_content_type_get_media_subtype(ct), "digest") == 0;
        int n = g_mime_multipart_get_count(mp);
        for (int i = 0; i < n; ++i)
        {
            /* Children are numbered from 1: the second part of "1.3" is "1.3.2". */
            char* sub = g_strdup_printf("%s.%d", path, i + 1);
            dump_part(g_mime_multipart_get_part(mp, i), sub, digest);
            g_free(sub);
        }
        return;
    }
    if (GMIME_IS_MESSAGE_PART(obj))
    {
        printf(" - - -\n");
        dump_fields(obj, kContentFields, 'C', default_type);
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(obj));
        if (inner)
        {
            /* The embedded message and its body share one path, as at the top level: a message
               part at "1.2" gives "M 1.2.1" and then "P 1.2.1". */
            char* sub = g_strdup_printf("%s.1", path);
            printf("M %s\n", sub);
            dump_headers(GMIME_OBJECT(inner));
            dump_part(g_mime_message_get_mime_part(inner), sub, 0);
            g_free(sub);
        }
        return;
    }
    const char* name = GMIME_IS_PART(obj) ? g_mime_part_get_filename(GMIME_PART(obj)) : NULL;
    GByteArray* bytes = g_byte_array_new();
    if (GMIME_IS_PART(obj))
    {
        GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(obj));
        if (content)
        {
            GMimeStream* mem = g_mime_stream_mem_new_with_byte_array(bytes);
            /* The byte array is read after the stream is released below, so the stream must not
               free it. */
            g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(mem), FALSE);
            /* Writing through the data wrapper undoes the transfer encoding, so size and hash
               don't depend on how the part was encoded. */
            g_mime_data_wrapper_write_to_stream(content, mem);
            g_object_unref(mem);
        }
    }
    uint64_t hash = 1469598103934665603ULL;
    for (guint i = 0; i < bytes->len; ++i)
    {
        hash ^= bytes->data[i];
        hash *= 1099511628211ULL;
    }
    /* A missing and an empty file name both print "-", which keeps the column filled. */
    printf(" %s %u %016llx\n", name && *name ? name : "-", bytes->len, (unsigned long long)hash);
    g_byte_array_free(bytes, TRUE);
    dump_fields(obj, kContentFields, 'C', default_type);
}

int main(int argc, char** argv)
{
    /* Exit status 2 means wrong usage; 1 means the file couldn't be opened or parsed. */
    if (argc != 2)
    {
        fprintf(stderr, "usage: gmime_dump FILE\n");
        return 2;
    }
    g_mime_init();
    GMimeStream* file = g_mime_stream_file_open(argv[1], "rb", NULL);
    if (!file)
    {
        fprintf(stderr, "gmime_dump: cannot open %s\n", argv[1]);
        return 1;
    }
    GMimeParser* parser = g_mime_parser_new_with_stream(file);
    GMimeMessage* msg = g_mime_parser_construct_message(parser, NULL);
    if (!msg)
    {
        fprintf(stderr, "gmime_dump: cannot parse %s\n", argv[1]);
        return 1;
    }
    printf("M 1\n");
    dump_headers(GMIME_OBJECT(msg));
    dump_part(g_mime_message_get_mime_part(msg), "1", 0);
    g_object_unref(msg);
    g_object_unref(parser);
    g_object_unref(file);
    g_mime_shutdown();
    return 0;
}
