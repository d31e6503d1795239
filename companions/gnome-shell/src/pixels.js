// Pixels in and out of the callers' memory files, and out of Cogl textures.
//
// A descriptor that comes with a call is a duplicate sharing its file
// offset with the caller's; reading or writing through it would start
// wherever the caller left the offset, and a Unix stream cannot seek. The
// file is opened again through /proc/self/fd instead: a new open file of the
// same memory, at offset 0, leaving the caller's offset alone. Everything
// goes through GIO's asynchronous calls, which run in its worker threads, so
// the compositor's loop never waits on the file. Only regular files are
// taken: a pipe or socket could block a write for ever.

import * as Calls from './calls.js';
import * as Errors from './errors.js';

export class MemoryFile {
    /**
     * @param {object} deps {Gio, GLib}
     * @param {number} fd a descriptor this object now owns (from
     *   Gio.UnixFDList.get, a duplicate); close() closes it
     */
    constructor(deps, fd) {
        this._deps = deps;
        this._fd = fd;
        this._file = deps.Gio.File.new_for_path(`/proc/self/fd/${fd}`);
    }

    /**
     * @param {number} bytes the least size the file must have
     * @returns {Promise<number>} its size, once it is known to be a regular
     *   file at least that large
     */
    async checkSize(bytes) {
        const {Gio, GLib} = this._deps;
        let info;
        try {
            info = await Calls.gioCall(this._file, 'query_info_async', 'query_info_finish',
                'standard::type,standard::size', Gio.FileQueryInfoFlags.NONE, GLib.PRIORITY_DEFAULT, null);
        } catch (e) {
            throw Errors.invalidArgs(`the file descriptor cannot be read: ${e.message}`);
        }
        if (info.get_file_type() !== Gio.FileType.REGULAR)
            throw Errors.invalidArgs('the file descriptor is not a memory file');
        const size = info.get_size();
        if (size < bytes)
            throw Errors.invalidArgs(`the memory file holds ${size} bytes, fewer than the ${bytes} needed`);
        return size;
    }

    /**
     * @param {number} bytes how many bytes to read from offset 0
     * @returns {Promise<object>} a GLib.Bytes of that size
     */
    async read(bytes) {
        const {GLib} = this._deps;
        await this.checkSize(bytes);
        const stream = await Calls.gioCall(this._file, 'read_async', 'read_finish', GLib.PRIORITY_DEFAULT, null);
        try {
            const chunks = [];
            let total = 0;
            while (total < bytes) {
                // eslint-disable-next-line no-await-in-loop
                const chunk = await Calls.gioCall(stream, 'read_bytes_async', 'read_bytes_finish',
                    bytes - total, GLib.PRIORITY_DEFAULT, null);
                if (chunk.get_size() === 0)
                    throw Errors.invalidArgs('the memory file shrank while it was read');
                chunks.push(chunk);
                total += chunk.get_size();
            }
            if (chunks.length === 1)
                return chunks[0];
            const all = new Uint8Array(total);
            let at = 0;
            for (const chunk of chunks) {
                const part = chunk.toArray();
                all.set(part, at);
                at += part.length;
            }
            return new GLib.Bytes(all);
        } finally {
            stream.close_async(GLib.PRIORITY_DEFAULT, null, null);
        }
    }

    /**
     * @param {object} data a GLib.Bytes to write at offset 0
     * @returns {Promise<void>} once every byte is written
     */
    async write(data) {
        const {GLib} = this._deps;
        const bytes = data.get_size();
        await this.checkSize(bytes);
        const stream = await Calls.gioCall(this._file, 'open_readwrite_async', 'open_readwrite_finish',
            GLib.PRIORITY_DEFAULT, null);
        try {
            const out = stream.get_output_stream();
            for (let offset = 0; offset < bytes;) {
                const rest = offset === 0 ? data : GLib.Bytes.new_from_bytes(data, offset, bytes - offset);
                // eslint-disable-next-line no-await-in-loop
                const written = await Calls.gioCall(out, 'write_bytes_async', 'write_bytes_finish',
                    rest, GLib.PRIORITY_DEFAULT, null);
                if (written <= 0)
                    throw new Error('the memory file took no more bytes');
                offset += written;
            }
        } finally {
            stream.close_async(GLib.PRIORITY_DEFAULT, null, null);
        }
    }

    close() {
        if (this._fd < 0)
            return;
        try {
            this._deps.GLib.close(this._fd);
        } catch {
            // The descriptor was ours alone; nothing else can be done.
        }
        this._fd = -1;
    }
}

/**
 * Takes the descriptor a call names out of its message.
 *
 * @param {object} deps {Gio, GLib}
 * @param {object|null} fdList the message's Gio.UnixFDList
 * @param {number} index the handle's value (already checked to be in range)
 * @returns {MemoryFile} the file, to be closed by the caller
 */
export function memoryFileOf(deps, fdList, index) {
    let fd;
    try {
        fd = fdList.get(index);
    } catch (e) {
        throw Errors.invalidArgs(`file descriptor ${index} is unusable: ${e.message}`);
    }
    return new MemoryFile(deps, fd);
}

/**
 * Turns a texture (or part of it) into straight RGBA rows with Shell's own
 * screenshot compositor: GJS cannot read a texture's data into a buffer
 * (it copies the array before the call), and Clutter's read_pixels aborts
 * the whole shell. This also encodes a PNG in a worker thread, which cannot
 * be turned off; the pixels are what is used.
 *
 * @param {object} deps {Gio, Shell}
 * @param {object} texture a Cogl.Texture
 * @param {object} area {x, y, width, height} in texture pixels
 * @param {object} [cursor] {texture, x, y, scale} to draw the pointer, and
 *   the texture's own scale
 * @returns {Promise<{width: number, height: number, stride: number,
 *   pixels: object}>} the rows, pixels a GLib.Bytes
 */
export async function textureRows(deps, texture, area, cursor = null) {
    const sink = deps.Gio.MemoryOutputStream.new_resizable();
    const pixbuf = await Calls.gioCall(deps.Shell.Screenshot, 'composite_to_stream', 'composite_to_stream_finish', texture,
        area.x, area.y, area.width, area.height, cursor?.textureScale ?? 1,
        cursor?.texture ?? null, cursor?.x ?? 0, cursor?.y ?? 0, cursor?.scale ?? 1, sink);
    if (pixbuf.get_n_channels() !== 4 || pixbuf.get_bits_per_sample() !== 8)
        throw new Error('the compositor made an image without 8-bit RGBA pixels');
    return {
        width: pixbuf.get_width(),
        height: pixbuf.get_height(),
        stride: pixbuf.get_rowstride(),
        pixels: pixbuf.read_pixel_bytes(),
    };
}
