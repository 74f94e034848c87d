<?php
// Receives the pages that Veltor Scanner posts on "Guardar >>": one POST per
// page, multipart/form-data with the text field "id" (the session id) and the
// file field "file" (image/jpeg, or application/pdf for one PDF of every page).
// Each page is stored as RECEIVED_DIR/<id>/<file name>, e.g.
// received/A17/im0003.jpg. Names repeat (a resumed session starts again at
// im0000.jpg), so a page never replaces another: one whose name is taken by
// other bytes is kept as im0003-2.jpg; the same bytes again are a retry.
//
// A 300 dpi colour page is several megabytes; PHP's defaults (2M, 8M) refuse
// it. In php.ini, a .user.ini beside this file, or the FPM pool:
//   upload_max_filesize = 32M
//   post_max_size = 33M
// and, behind nginx, client_max_body_size 33m (see ../nginx).
//
// Answer 2xx for a page you took; anything else (a redirect included) leaves
// the page on the clerk's computer and shows the status line in the window.

// Until the page is stored, anything that goes wrong (an uncaught error
// included, which PHP would answer 200) is a failure: the page must stay on
// the clerk's computer.
http_response_code(500);

$received = getenv('RECEIVED_DIR') ?: __DIR__ . '/received';

function refuse(int $status, string $why): void
{
    http_response_code($status);
    header('Content-Type: text/plain');
    echo $why, "\n";
    exit;
}

// Gives $part the name $name in $folder, or name-2, name-3, ... when that is
// taken by other bytes; a name holding the same bytes already is a retry.
// link() fails rather than replace a file, so two requests never collide.
function store_without_overwriting(string $part, string $folder, string $name): ?string
{
    $dot = strrpos($name, '.');
    $stem = $dot === false ? $name : substr($name, 0, $dot);
    $ext = $dot === false ? '' : substr($name, $dot);
    for ($n = 1; $n < 10000; $n++) {
        $target = $folder . '/' . ($n === 1 ? $name : "$stem-$n$ext");
        if (@link($part, $target)) {
            unlink($part);
            return $target;
        }
        if (is_file($target) && filesize($target) === filesize($part) &&
            hash_file('sha256', $target) === hash_file('sha256', $part)) {
            unlink($part);
            return $target;
        }
        if (!file_exists($target)) {
            return null; // link() failed for another reason
        }
    }
    return null;
}

if ($_SERVER['REQUEST_METHOD'] !== 'POST') {
    refuse(405, 'POST only');
}
// Beyond post_max_size PHP drops the whole form without a word.
if (empty($_POST) && empty($_FILES) && (int)($_SERVER['CONTENT_LENGTH'] ?? 0) > 0) {
    refuse(413, 'page larger than post_max_size');
}

// The id becomes a folder name: keep it to a safe alphabet.
$id = $_POST['id'] ?? '';
if (!preg_match('/^[A-Za-z0-9_-]{1,64}$/', $id)) {
    refuse(400, 'missing or unusable id');
}

// With UPLOAD_SECRET set, only upload addresses your application signed are
// taken: ?t=<expiry>.<hex HMAC-SHA256 of "<id>.<expiry>"> (see the README).
$secret = getenv('UPLOAD_SECRET');
if ($secret !== false && $secret !== '') {
    $token = explode('.', $_GET['t'] ?? '', 2);
    $expected = count($token) === 2 ? hash_hmac('sha256', $id . '.' . $token[0], $secret) : '';
    if (count($token) !== 2 || !preg_match('/^[0-9]+$/', $token[0]) || (int)$token[0] < time() ||
        !hash_equals($expected, $token[1])) {
        refuse(403, 'upload address not signed for this session');
    }
}

$file = $_FILES['file'] ?? null;
if ($file === null) {
    refuse(400, 'no file');
}
if ($file['error'] === UPLOAD_ERR_INI_SIZE || $file['error'] === UPLOAD_ERR_FORM_SIZE) {
    refuse(413, 'page larger than upload_max_filesize');
}
if ($file['error'] !== UPLOAD_ERR_OK) {
    refuse(400, 'upload error ' . $file['error']);
}

// The station sends the page's full path on the clerk's computer
// (/home/clerk/.cache/veltorscan/A17/im0003.jpg, C:\Users\...\im0003.jpg).
// Never join it to a folder: keep its last part, and only a plain name.
$name = basename(str_replace('\\', '/', $file['name']));
if (!preg_match('/^[A-Za-z0-9_-][A-Za-z0-9._-]{0,99}$/', $name)) {
    refuse(400, 'unusable file name');
}

$folder = $received . '/' . $id;
if (!is_dir($folder) && !mkdir($folder, 0750, true) && !is_dir($folder)) {
    refuse(500, 'cannot create the folder');
}
// Written whole under a temporary name first, so no reader sees half a page.
$part = tempnam($folder, '.upload-');
if ($part === false || !move_uploaded_file($file['tmp_name'], $part)) {
    refuse(500, 'cannot store the page');
}
if (store_without_overwriting($part, $folder, $name) === null) {
    @unlink($part);
    refuse(500, 'cannot store the page');
}

http_response_code(200);
header('Content-Type: text/plain');
echo "ok\n";
