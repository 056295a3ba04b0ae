// The one file part of a multipart/form-data body (the picture upload).

export function filePart(contentType, body, fieldName = 'file') {
  const match = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(contentType ?? '');
  if (!match) return null;
  const boundary = Buffer.from(`--${match[1] ?? match[2]}`);
  let start = body.indexOf(boundary);
  while (start >= 0) {
    const headerStart = start + boundary.length + 2;
    const headerEnd = body.indexOf('\r\n\r\n', headerStart);
    if (headerEnd < 0) return null;
    const next = body.indexOf(boundary, headerEnd);
    if (next < 0) return null;
    const headers = body.subarray(headerStart, headerEnd).toString('utf8');
    const name = /name="([^"]*)"/i.exec(headers)?.[1];
    if (name === fieldName) {
      return {
        filename: /filename="([^"]*)"/i.exec(headers)?.[1] ?? '',
        type: (/content-type:\s*([^\r\n]+)/i.exec(headers)?.[1] ?? 'application/octet-stream').trim(),
        bytes: body.subarray(headerEnd + 4, next - 2),
      };
    }
    start = next;
  }
  return null;
}
